#include "PeerCards.h"

#include "base/TextHelpers.h"
#include "identity/IdentityController.h"
#include "peers/PeerNodeController.h"
#include "peers/PeersFormat.h"
#include "shell/ui/PresenceColor.h"
#include "ui/Palette.h"
#include "ui/Theme.h"
#include "ui/widgets/Avatar.h"
#include "ui/widgets/LabelStyle.h"
#include "ui/widgets/StatusDot.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace tallowmark {

QColor peerToneColor(PeerTone tone) {
  switch (tone) {
  case PeerTone::online:
    return TmColors::online();
  case PeerTone::warning:
    return TmColors::warning();
  case PeerTone::danger:
    return TmColors::danger();
  case PeerTone::textSecondary:
    return TmColors::textSecondary();
  case PeerTone::divider:
    break;
  }
  return TmColors::divider();
}

namespace {

QLabel *text(const QString &t, const QString &css, const QString &name = QString()) {
  auto *l = new QLabel(t);
  l->setTextFormat(Qt::PlainText);
  l->setStyleSheet(css);
  if (!name.isEmpty())
    l->setObjectName(name);
  return l;
}

void cardFrame(QFrame *f, const QString &name) {
  f->setObjectName(name);
  f->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: 12px; }")
                       .arg(name, cssColor(TmColors::surface())));
}

QLabel *chip(const QString &t, const QColor &color) {
  auto *l = text(t,
                 QStringLiteral("color: %1; border: 1px solid %1; border-radius: 8px; padding: 1px 6px; "
                                "font-size: 10pt; background: transparent;")
                     .arg(cssColor(color)),
                 QStringLiteral("chip"));
  return l;
}

// "Full peer" in the accent colour or "Light" in the secondary one.
QLabel *kindPill(bool full) {
  return chip(full ? QStringLiteral("Full peer") : QStringLiteral("Light"),
              full ? TmColors::accent() : TmColors::textSecondary());
}

} // namespace

ThisPeerCard::ThisPeerCard(QWidget *parent) : QFrame(parent) {
  cardFrame(this, QStringLiteral("thisPeerCard"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  connect(&PeerNodeController::instance(), &PeerNodeController::changed, this, &ThisPeerCard::redraw);
  redraw();
  PeerNodeController::instance().refresh();
}

void ThisPeerCard::redraw() {
  delete m_body;
  m_body = new QWidget(this);
  layout()->addWidget(m_body);
  auto *col = new QVBoxLayout(m_body);
  col->setContentsMargins(0, 0, 0, 0);
  const auto &info = PeerNodeController::instance().info();
  // A node that never ran reports no mode.
  const auto mode = modeStyle(info && !info->mode.isEmpty() ? info->mode : QStringLiteral("Stopped"));
  auto *first = new QHBoxLayout;
  first->addWidget(new StatusDot(peerToneColor(mode.tone), 10));
  first->addWidget(text(QStringLiteral("Full peer · ") + mode.label,
                        labelCss(TmColors::textPrimary(), 11, 600), QStringLiteral("nodeMode")),
                   1);
  if (info && info->connectedPeers > 0)
    first->addWidget(
        text(QString::number(info->connectedPeers) +
                 (info->connectedPeers == 1 ? QStringLiteral(" peer") : QStringLiteral(" peers")),
             labelCss(TmColors::textSecondary(), 11), QStringLiteral("nodePeers")));
  col->addLayout(first);
  auto *rows = new QGridLayout;
  int row = 0;
  auto kv = [&](const QString &label, const QString &value) {
    auto *l = text(label, labelCss(TmColors::textSecondary(), 11), QStringLiteral("kvLabel"));
    l->setFixedWidth(80);
    rows->addWidget(l, row, 0);
    rows->addWidget(text(value, labelCss(TmColors::textPrimary(), 11), QStringLiteral("kvValue")), row, 1);
    ++row;
  };
  if (const auto active = IdentityController::instance().active()) {
    const QString nick = active->nickname.trimmed();
    const QString id = shortId(active->vladHex);
    kv(QStringLiteral("Account"), nick.isEmpty() ? id : nick + QStringLiteral(" · ") + id);
  }
  if (info) {
    if (!info->peerId.isEmpty())
      kv(QStringLiteral("libp2p ID"), shortPeerId(info->peerId));
    if (info->listenPort > 0)
      kv(QStringLiteral("Listening"),
         info->listenHost + QStringLiteral(":") + QString::number(info->listenPort));
    for (const auto &addr : info->externalAddrs)
      kv(QStringLiteral("External"), addr);
  }
  col->addLayout(rows);
  if (info && !info->lastError.isEmpty()) {
    auto *err = text(info->lastError, labelCss(TmColors::danger(), 11), QStringLiteral("nodeError"));
    err->setWordWrap(true);
    col->addWidget(err);
  }
}

PeerCard::PeerCard(const ambrel::PeerInfo &peer, ConnState connection, QWidget *parent) : QFrame(parent) {
  cardFrame(this, QStringLiteral("peerCard"));
  auto *col = new QVBoxLayout(this);
  col->setContentsMargins(12, 10, 12, 10);
  const auto health = linkStyle(peer.health, connection);
  auto *first = new QHBoxLayout;
  first->addWidget(new StatusDot(peerToneColor(health.tone), 10));
  auto *id = text(shortPeerId(peer.peerId), monoStyle(11, TmColors::textPrimary(), QFont::Bold).css(),
                  QStringLiteral("peerId"));
  first->addWidget(id, 1);
  first->addWidget(
      text(health.label, labelCss(peerToneColor(health.tone), 11), QStringLiteral("peerHealth")));
  col->addLayout(first);
  auto *addr = text(peer.address.isEmpty() ? QStringLiteral("address unknown") : peer.address,
                    labelCss(TmColors::textSecondary(), 11), QStringLiteral("peerAddress"));
  addr->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  col->addWidget(addr);

  const bool full = peer.bootstrap || peer.inDht;
  auto *chips = new QHBoxLayout;
  chips->setSpacing(6);
  chips->addWidget(kindPill(full));
  m_chips.append(full ? QStringLiteral("Full peer") : QStringLiteral("Light"));
  auto add = [&](const QString &t) {
    chips->addWidget(chip(t, TmColors::textSecondary()));
    m_chips.append(t);
  };
  if (peer.bootstrap)
    add(QStringLiteral("Bootstrap"));
  add(peer.inDht ? QStringLiteral("In DHT") : QStringLiteral("Not in DHT"));
  if (peer.connections > 0) {
    add(QString::number(peer.connections) +
        (peer.connections == 1 ? QStringLiteral(" conn") : QStringLiteral(" conns")));
    add(QStringLiteral("up ") + fmtDuration(peer.connectedSecs));
  }
  if (peer.dialMs > 0)
    add(QStringLiteral("dial ") + QString::number(peer.dialMs) + QStringLiteral("ms"));
  chips->addStretch(1);
  col->addLayout(chips);
}

ContactPeerCard::ContactPeerCard(const Contact &contact, Presence presence, bool fullPeer,
                                 std::function<void()> onTap, QWidget *parent)
    : QFrame(parent), m_onTap(std::move(onTap)) {
  cardFrame(this, QStringLiteral("contactPeerCard"));
  setCursor(Qt::PointingHandCursor);
  const auto style = presenceStyle(presence);
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(12, 10, 12, 10);
  auto *avatar = new Avatar(Avatar::initialsFor(contact.displayName()),
                            QColor::fromRgba(Avatar::accentFor(contact.vladHex)), 18);
  avatar->setDot(presenceColor(style.tone), 11, [] { return TmColors::surface(); });
  row->addWidget(avatar);
  auto *texts = new QVBoxLayout;
  auto *name =
      text(contact.displayName(), labelCss(TmColors::textPrimary(), 11, 700), QStringLiteral("contactName"));
  name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  texts->addWidget(name);
  if (!contact.nickname.isEmpty())
    texts->addWidget(text(shortId(contact.vladHex), monoStyle(10, TmColors::textSecondary()).css(),
                          QStringLiteral("contactId")));
  row->addLayout(texts, 1);
  row->addWidget(kindPill(fullPeer));
  row->addWidget(
      text(style.label, labelCss(presenceColor(style.tone), 11), QStringLiteral("contactPresence")));
  row->addWidget(text(QStringLiteral("›"), labelCss(TmColors::textSecondary(), 16)));
}

void ContactPeerCard::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
    m_onTap();
  QFrame::mouseReleaseEvent(event);
}

} // namespace tallowmark
