/*
 * Builds the tappable pieces of the dashboard: a card with a count, a tile for an own identity and
 * a tile for a peer. Each lays out its child widgets once in the constructor and leaves the tap
 * action to the callback passed to TapFrame. Only the peer tile can be updated in place, and only
 * its presence; other changes need a new tile. Object names and accessible names are set along the
 * way, so they must keep in step with the visible text.
 */
#include "DashboardTiles.h"

#include "base/TextHelpers.h"
#include "peers/ui/PresenceColor.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/widgets/Avatar.h"
#include "ui/widgets/OneLineLabel.h"
#include "ui/widgets/StatCell.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tallowmark {

namespace {

// The label has no parent yet; it gets one when the caller's layout is attached to a widget.
QLabel *oneLine(const QString &text, TextRole role, Tone tone, const QString &name) {
  auto *label = new OneLineLabel(text);
  label->setObjectName(name);
  setTextRole(label, role, tone);
  return label;
}

} // namespace

// An empty count means that the number is not known yet, which differs from zero: the card then
// shows "…" in place of a figure.
DashboardStatCard::DashboardStatCard(IconKind icon, std::optional<int> count, const QString &label,
                                     std::function<void()> onTap, const QString &objectName, QWidget *parent)
    : TapFrame(std::move(onTap), parent) {
  setObjectName(objectName);
  // A count of 3 under the label "Peers" reads "Peers: 3"; with no count it is the label alone, so
  // the ellipsis is not read out.
  setAccessibleName(count ? label + QStringLiteral(": ") + QString::number(*count) : label);
  setSurface(this, SurfaceRole::card);
  auto *col = new QVBoxLayout(this);
  col->setContentsMargins(12, 14, 12, 14);
  col->setSpacing(10);
  // Both an unknown count and zero leave the card in its quiet colours.
  const bool hot = count.value_or(0) > 0;
  m_icon = new IconView(icon, 22, hot ? Tone::accent : Tone::secondary);
  m_icon->setObjectName(QStringLiteral("statIcon"));
  col->addWidget(m_icon, 0, Qt::AlignLeft);
  col->addWidget(new StatCell(count ? QString::number(*count) : QStringLiteral("…"), label, hot));
}

VladTile::VladTile(const IdentityRecord &record, bool active, std::function<void()> onTap, QWidget *parent)
    : TapFrame(std::move(onTap), parent) {
  setObjectName(QStringLiteral("vladTile"));
  // The tile shows only the shortened form, so the full value is kept within reach here.
  setToolTip(record.vladHex);
  const QString name = record.nickname.isEmpty() ? shortId(record.vladHex) : record.nickname;
  // Describes what the tap is meant to do; the copying itself is up to the onTap callback.
  setAccessibleName(QStringLiteral("Copy the VLAD of ") + name);
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(4, 2, 4, 2);
  // Initials come from the shown name but the colour from the VLAD, so a new nickname does not
  // change the colour.
  row->addWidget(
      new Avatar(Avatar::initialsFor(name), QColor::fromRgba(Avatar::accentFor(record.vladHex)), 20));
  auto *texts = new QVBoxLayout;
  auto *title = new QHBoxLayout;
  title->setSpacing(6);
  // The name takes what it needs and no more, so the badge follows it; a long name is cut.
  title->addWidget(oneLine(name, TextRole::bodyStrong, Tone::primary, QStringLiteral("vladName")));
  if (active) {
    auto *badge = new QLabel(QStringLiteral("Active"));
    badge->setObjectName(QStringLiteral("activeBadge"));
    setPill(badge, Tone::accent);
    title->addWidget(badge);
  }
  // Takes up the spare width, which keeps name and badge together at the left.
  title->addStretch(1);
  texts->addLayout(title);
  texts->addWidget(
      oneLine(shortHex(record.vladHex), TextRole::mono, Tone::secondary, QStringLiteral("vladShort")));
  // The stretch of 1 gives the text column the remaining width and pushes the copy icon to the
  // right edge.
  row->addLayout(texts, 1);
  row->addWidget(new IconView(IconKind::copy, 18, Tone::secondary));
}

DashboardPeerTile::DashboardPeerTile(const Contact &contact, Presence presence, std::function<void()> onTap,
                                     QWidget *parent)
    : TapFrame(std::move(onTap), parent) {
  setObjectName(QStringLiteral("peerTile"));
  const auto style = presenceStyle(presence);
  // Kept so that setPresence can rebuild the accessible name without the contact.
  m_name = contact.displayName();
  setAccessibleName(m_name + QStringLiteral(", ") + style.label);
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(4, 2, 4, 2);
  m_avatar = new Avatar(Avatar::initialsFor(contact.displayName()),
                        QColor::fromRgba(Avatar::accentFor(contact.vladHex)), 20);
  // The colours are passed as functions, not values, so that they can be looked up again under
  // another theme. The first captures only a copy of the tone and so does not depend on `style`,
  // which ends with the constructor.
  m_avatar->setDot([tone = style.tone] { return presenceColor(tone); }, 13,
                   [] { return TmColors::background(); });
  row->addWidget(m_avatar);
  auto *texts = new QVBoxLayout;
  auto *title = new QHBoxLayout;
  title->setSpacing(6);
  title->addWidget(
      oneLine(contact.displayName(), TextRole::bodyStrong, Tone::primary, QStringLiteral("peerName")));
  // Decided once: a contact that becomes trusted later gets its mark only in a newly built tile.
  if (contact.trusted()) {
    auto *mark = new IconView(IconKind::checkCircle, 15, Tone::accent);
    mark->setObjectName(QStringLiteral("verifiedMark"));
    title->addWidget(mark);
  }
  title->addStretch(1);
  texts->addLayout(title);
  m_presence = oneLine(style.label, TextRole::caption, Tone::secondary, QStringLiteral("peerPresence"));
  texts->addWidget(m_presence);
  row->addLayout(texts, 1);
  auto *chevron = new IconView(IconKind::chevronRight, 18, Tone::secondary);
  chevron->setObjectName(QStringLiteral("chevron"));
  row->addWidget(chevron);
}

// Presence appears in three places, the dot, the caption and the accessible name, and all three
// must change together. The dot's size and ring colour repeat those of the constructor, so that an
// update changes nothing but its tone.
void DashboardPeerTile::setPresence(Presence presence) {
  const auto style = presenceStyle(presence);
  m_avatar->setDot([tone = style.tone] { return presenceColor(tone); }, 13,
                   [] { return TmColors::background(); });
  m_presence->setText(style.label);
  setAccessibleName(m_name + QStringLiteral(", ") + style.label);
}

} // namespace tallowmark
