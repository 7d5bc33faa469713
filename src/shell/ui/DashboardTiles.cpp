#include "DashboardTiles.h"

#include "PresenceColor.h"

#include "base/TextHelpers.h"
#include "ui/Palette.h"
#include "ui/Theme.h"
#include "ui/widgets/Avatar.h"
#include "ui/widgets/LabelStyle.h"
#include "ui/widgets/StatCell.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace tallowmark {

namespace {

const QColor kBrandBlue = QColor::fromRgba(0xFF2C6BED);

QLabel *oneLine(const QString &text, const QString &css, const QString &name) {
  auto *label = new QLabel(text);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setStyleSheet(css);
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return label;
}

} // namespace

TapFrame::TapFrame(std::function<void()> onTap, QWidget *parent) : QFrame(parent), m_onTap(std::move(onTap)) {
  setCursor(Qt::PointingHandCursor);
}

void TapFrame::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    tap();
  QFrame::mouseReleaseEvent(event);
}

DashboardStatCard::DashboardStatCard(IconKind icon, std::optional<int> count, const QString &label,
                                     std::function<void()> onTap, const QString &objectName, QWidget *parent)
    : TapFrame(std::move(onTap), parent) {
  setObjectName(objectName);
  setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: 14px; }")
                    .arg(objectName, cssColor(TmColors::surface())));
  auto *col = new QVBoxLayout(this);
  col->setContentsMargins(12, 14, 12, 14);
  col->setSpacing(10);
  const bool hot = count.value_or(0) > 0;
  m_icon = new IconView(icon, 22, [hot] { return hot ? kBrandBlue : TmColors::textSecondary(); });
  m_icon->setObjectName(QStringLiteral("statIcon"));
  col->addWidget(m_icon, 0, Qt::AlignLeft);
  col->addWidget(new StatCell(count ? QString::number(*count) : QStringLiteral("…"), label, hot));
}

VladTile::VladTile(const IdentityRecord &record, bool active, std::function<void()> onTap, QWidget *parent)
    : TapFrame(std::move(onTap), parent) {
  setObjectName(QStringLiteral("vladTile"));
  setToolTip(record.vladHex);
  const QString name = record.nickname.isEmpty() ? shortId(record.vladHex) : record.nickname;
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(4, 2, 4, 2);
  row->addWidget(
      new Avatar(Avatar::initialsFor(name), QColor::fromRgba(Avatar::accentFor(record.vladHex)), 20));
  auto *texts = new QVBoxLayout;
  auto *title = new QHBoxLayout;
  title->setSpacing(6);
  title->addWidget(oneLine(name, labelCss(TmColors::textPrimary(), 11, 600), QStringLiteral("vladName")), 1);
  if (active) {
    auto *badge = new QLabel(QStringLiteral("Active"));
    badge->setObjectName(QStringLiteral("activeBadge"));
    badge->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 6px; padding: 2px 6px; "
                                        "font-size: 10pt; font-weight: 600;")
                             .arg(cssColor(kBrandBlue), cssColor(withAlpha(kBrandBlue, 0.15))));
    title->addWidget(badge);
  }
  title->addStretch(0);
  texts->addLayout(title);
  texts->addWidget(oneLine(shortHex(record.vladHex), monoStyle(12, TmColors::textSecondary()).css(),
                           QStringLiteral("vladShort")));
  row->addLayout(texts, 1);
  row->addWidget(new IconView(IconKind::copy, 18, [] { return TmColors::textSecondary(); }));
}

DashboardPeerTile::DashboardPeerTile(const Contact &contact, Presence presence, std::function<void()> onTap,
                                     QWidget *parent)
    : TapFrame(std::move(onTap), parent) {
  setObjectName(QStringLiteral("peerTile"));
  const auto style = presenceStyle(presence);
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(4, 2, 4, 2);
  m_avatar = new Avatar(Avatar::initialsFor(contact.displayName()),
                        QColor::fromRgba(Avatar::accentFor(contact.vladHex)), 20);
  m_avatar->setDot(presenceColor(style.tone), 13, [] { return TmColors::background(); });
  row->addWidget(m_avatar);
  auto *texts = new QVBoxLayout;
  auto *title = new QHBoxLayout;
  title->setSpacing(6);
  title->addWidget(
      oneLine(contact.displayName(), labelCss(TmColors::textPrimary(), 11, 600), QStringLiteral("peerName")),
      1);
  if (contact.trusted()) {
    auto *mark = new IconView(IconKind::checkCircle, 15, [] { return kBrandBlue; });
    mark->setObjectName(QStringLiteral("verifiedMark"));
    title->addWidget(mark);
  }
  texts->addLayout(title);
  m_presence = oneLine(style.label, labelCss(TmColors::textSecondary(), 12), QStringLiteral("peerPresence"));
  texts->addWidget(m_presence);
  row->addLayout(texts, 1);
  row->addWidget(
      oneLine(QStringLiteral("›"), labelCss(TmColors::textSecondary(), 16), QStringLiteral("chevron")));
}

void DashboardPeerTile::setPresence(Presence presence) {
  const auto style = presenceStyle(presence);
  m_avatar->setDot(presenceColor(style.tone), 13, [] { return TmColors::background(); });
  m_presence->setText(style.label);
}

} // namespace tallowmark
