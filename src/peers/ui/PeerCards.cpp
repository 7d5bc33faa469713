/*
 * Builds the three kinds of card as plain widget trees from values the caller passes in or a
 * controller holds. Peer and contact cards are filled once in their constructors and never
 * updated, so a change is shown by making new ones. The node card lives on: it listens to
 * PeerNodeController and rebuilds its body on each change. Small helpers give the labels, chips
 * and pills one look, and two separate mappings turn a peer tone into a dot colour or a text tone.
 */
#include "PeerCards.h"

#include "base/TextHelpers.h"
#include "identity/IdentityController.h"
#include "peers/PeerNodeController.h"
#include "peers/PeersFormat.h"
#include "shell/ui/PresenceColor.h"
#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"
#include "ui/widgets/Avatar.h"
#include "ui/widgets/OneLineLabel.h"
#include "ui/widgets/StatusDot.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace tallowmark {

// The switch has no default, so a compiler that checks enum switches can warn when a new tone
// lacks a case. Divider, and a value outside the enum, leave the switch and get the divider colour
// at the end.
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

// The label has no parent at first; the layout it is added to brings it under the card, which then
// owns it. Plain text is forced because nicknames, addresses and error texts pass through here,
// and a QLabel left to itself would render a string that looks like markup as rich text.
QLabel *text(const QString &t, TextRole role, Tone tone, const QString &name = QString()) {
  auto *l = new QLabel(t);
  l->setTextFormat(Qt::PlainText);
  setTextRole(l, role, tone);
  if (!name.isEmpty())
    l->setObjectName(name);
  return l;
}

void cardFrame(QFrame *f, const QString &name) {
  f->setObjectName(name);
  setSurface(f, SurfaceRole::card);
}

QLabel *chip(const QString &t, Tone tone) {
  auto *l = text(t, TextRole::badge, tone, QStringLiteral("chip"));
  setPill(l, tone);
  return l;
}

// "Full peer" in the accent colour or "Light" in the secondary one.
QLabel *kindPill(bool full) {
  return chip(full ? QStringLiteral("Full peer") : QStringLiteral("Light"),
              full ? Tone::accent : Tone::secondary);
}

// The counterpart of peerToneColor for words. It differs in one case: divider becomes the
// secondary text tone here, since a colour meant for a thin line or a faint dot would make a label
// hard to read.
Tone peerTextTone(PeerTone tone) {
  switch (tone) {
  case PeerTone::online:
    return Tone::online;
  case PeerTone::warning:
    return Tone::warning;
  case PeerTone::danger:
    return Tone::danger;
  case PeerTone::textSecondary:
  case PeerTone::divider:
    break;
  }
  return Tone::secondary;
}

} // namespace

ThisPeerCard::ThisPeerCard(QWidget *parent) : QFrame(parent) {
  cardFrame(this, QStringLiteral("thisPeerCard"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  // Connected before refresh() is called below, so the change that its answer brings cannot be
  // missed. Until then the first redraw shows whatever the controller already holds.
  connect(&PeerNodeController::instance(), &PeerNodeController::changed, this, &ThisPeerCard::redraw);
  redraw();
  PeerNodeController::instance().refresh();
}

// Throws the whole body away and builds it again, so no row has to be matched with an old one. It
// relies on the layout set up in the constructor and can be called any number of times.
void ThisPeerCard::redraw() {
  // On the first call this is null, which delete accepts. Later the widget takes its labels and
  // layouts with it and drops out of the card's layout, so old bodies do not pile up.
  delete m_body;
  m_body = new QWidget(this);
  layout()->addWidget(m_body);
  auto *col = new QVBoxLayout(m_body);
  col->setContentsMargins(0, 0, 0, 0);
  // Empty until the controller has something to report, so each use below tests it first. Without
  // it the card still shows the mode line and, with an active identity, the account.
  const auto &info = PeerNodeController::instance().info();
  // A node that never ran reports no mode.
  const auto mode = modeStyle(info && !info->mode.isEmpty() ? info->mode : QStringLiteral("Stopped"));
  auto *first = new QHBoxLayout;
  first->addWidget(new StatusDot(peerToneColor(mode.tone), 10));
  first->addWidget(text(QStringLiteral("Full peer · ") + mode.label, TextRole::bodyStrong, Tone::primary,
                        QStringLiteral("nodeMode")),
                   1);
  if (info && info->connectedPeers > 0)
    first->addWidget(
        text(QString::number(info->connectedPeers) +
                 (info->connectedPeers == 1 ? QStringLiteral(" peer") : QStringLiteral(" peers")),
             TextRole::body, Tone::secondary, QStringLiteral("nodePeers")));
  col->addLayout(first);
  auto *rows = new QGridLayout;
  int row = 0;
  // Adds one label and value pair and moves on to the next grid row. Since the row counter
  // advances only here, a pair that is left out leaves no gap. The fixed label width keeps the
  // values in one column.
  auto kv = [&](const QString &label, const QString &value) {
    auto *l = text(label, TextRole::body, Tone::secondary, QStringLiteral("kvLabel"));
    l->setFixedWidth(80);
    rows->addWidget(l, row, 0);
    rows->addWidget(text(value, TextRole::body, Tone::primary, QStringLiteral("kvValue")), row, 1);
    ++row;
  };
  // The nickname is trimmed first, so one made only of spaces counts as none and the short id
  // stands alone. With the nickname " Ann " the row reads "Ann · " followed by the short id.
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
    // Each external address gets its own row with the same label; an empty list adds none.
    for (const auto &addr : info->externalAddrs)
      kv(QStringLiteral("External"), addr);
  }
  col->addLayout(rows);
  if (info && !info->lastError.isEmpty()) {
    // An error can be long, so it wraps inside the card instead of forcing the card wider.
    auto *err = text(info->lastError, TextRole::body, Tone::danger, QStringLiteral("nodeError"));
    err->setWordWrap(true);
    col->addWidget(err);
  }
}

// Everything shown is read from the peer here and not kept, apart from the chip texts. The
// connection goes into linkStyle together with the peer's own health, so the dot and the health
// label always agree.
PeerCard::PeerCard(const ambrel::PeerInfo &peer, ConnState connection, QWidget *parent) : QFrame(parent) {
  cardFrame(this, QStringLiteral("peerCard"));
  auto *col = new QVBoxLayout(this);
  col->setContentsMargins(12, 10, 12, 10);
  const auto health = linkStyle(peer.health, connection);
  auto *first = new QHBoxLayout;
  first->addWidget(new StatusDot(peerToneColor(health.tone), 10));
  auto *id = text(shortPeerId(peer.peerId), TextRole::mono, Tone::primary, QStringLiteral("peerId"));
  first->addWidget(id, 1);
  first->addWidget(
      text(health.label, TextRole::body, peerTextTone(health.tone), QStringLiteral("peerHealth")));
  col->addLayout(first);
  auto *addr = text(peer.address.isEmpty() ? QStringLiteral("address unknown") : peer.address, TextRole::body,
                    Tone::secondary, QStringLiteral("peerAddress"));
  // Ignoring the label's width hint keeps a long address from setting the minimum width of the
  // card and so of the whole list.
  addr->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  col->addWidget(addr);

  // Either sign is enough: a bootstrap peer counts as full even while it is not in the DHT. The
  // chips further down still tell the two facts apart.
  const bool full = peer.bootstrap || peer.inDht;
  auto *chips = new QHBoxLayout;
  chips->setSpacing(6);
  chips->addWidget(kindPill(full));
  m_chips.append(full ? QStringLiteral("Full peer") : QStringLiteral("Light"));
  // Puts the chip on screen and records its text in the same step, so chips() keeps the displayed
  // order. The kind pill above does both by hand because its tone varies.
  auto add = [&](const QString &t) {
    chips->addWidget(chip(t, Tone::secondary));
    m_chips.append(t);
  };
  if (peer.bootstrap)
    add(QStringLiteral("Bootstrap"));
  add(peer.inDht ? QStringLiteral("In DHT") : QStringLiteral("Not in DHT"));
  // Count and uptime appear only with an open connection. A bootstrap peer outside the DHT with 2
  // connections and no dial time gives "Full peer", "Bootstrap", "Not in DHT", "2 conns" and then
  // the uptime.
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

// Presence and the full-peer flag are fixed at construction; the card does not follow later
// changes. The tap callback is moved in and may be empty, in which case a click does nothing.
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
  // The dot takes functions rather than finished colours, so a colour can be looked up when it is
  // needed instead of being frozen now. The tone is captured by value because the style is a local
  // of this constructor.
  avatar->setDot([tone = style.tone] { return presenceColor(tone); }, 11, [] { return TmColors::surface(); });
  row->addWidget(avatar);
  auto *texts = new QVBoxLayout;
  auto *name = new OneLineLabel(contact.displayName());
  name->setObjectName(QStringLiteral("contactName"));
  setTextRole(name, TextRole::bodyStrong);
  texts->addWidget(name);
  // The id line is added only beside a nickname; without one the name stands alone.
  if (!contact.nickname.isEmpty())
    texts->addWidget(
        text(shortId(contact.vladHex), TextRole::mono, Tone::secondary, QStringLiteral("contactId")));
  row->addLayout(texts, 1);
  row->addWidget(kindPill(fullPeer));
  row->addWidget(
      text(style.label, TextRole::body, presenceTextTone(style.tone), QStringLiteral("contactPresence")));
  auto *chevron = new IconView(IconKind::chevronRight, 18, Tone::secondary);
  chevron->setObjectName(QStringLiteral("chevron"));
  row->addWidget(chevron);
}

void ContactPeerCard::mouseReleaseEvent(QMouseEvent *event) {
  // Qt sends the release to the widget that was pressed even if the pointer has left it since. The
  // bounds test therefore lets a user cancel a click by dragging off the card before letting go.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
    m_onTap();
  QFrame::mouseReleaseEvent(event);
}

} // namespace tallowmark
