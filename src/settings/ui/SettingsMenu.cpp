/*
 * Shows the settings sections as a profile card and a column of tiles inside a scroll area. A
 * click, or a key turned into one by menuKey(), calls onSelect with the row's section but does not
 * move the highlight; that takes a call to setSelected(). A new selection, a changed display name
 * or photo, and a change of identity all lead to rebuild(), which replaces the whole body instead
 * of updating it. The rows can therefore read their values once, in their constructors.
 */
#include "SettingsMenu.h"

#include "ProfileAvatar.h"

#include "identity/IdentityController.h"
#include "settings/SettingsController.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"
#include "ui/widgets/OneLineLabel.h"
#include "ui/widgets/SectionLabel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace tallowmark {

namespace {

// The menu from the keyboard: Tab reaches the rows, the arrows move between them, Return or
// Space opens the one that has the focus.
bool menuKey(QAbstractButton *row, QKeyEvent *e) {
  // Keys on the number pad carry KeypadModifier, so it is masked out; with Shift, Ctrl or Alt held
  // the key is left to the button.
  if (e->modifiers() & ~Qt::KeypadModifier)
    return false;
  switch (e->key()) {
  case Qt::Key_Return:
  case Qt::Key_Enter:
    // Takes the same path as a mouse click. Space is not handled here because QAbstractButton
    // already does that.
    row->click();
    return true;
  case Qt::Key_Up:
  case Qt::Key_Down: {
    QWidget *body = row->parentWidget();
    QList<QAbstractButton *> rows;
    // The card and the tiles are direct children of one body, so the arrows also cross the
    // dividers and the caption between groups.
    for (auto *b : body->findChildren<QAbstractButton *>(Qt::FindDirectChildrenOnly))
      if (b->isVisible())
        rows.append(b);
    // In the order shown, from the top.
    std::sort(rows.begin(), rows.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
    const qsizetype at = rows.indexOf(row);
    const qsizetype to = at + (e->key() == Qt::Key_Down ? 1 : -1);
    // There is no wrapping: Up on the first row gives to = -1 and the focus stays.
    if (at >= 0 && to >= 0 && to < rows.size())
      rows.at(to)->setFocus(Qt::TabFocusReason);
    // Handled even at either end, so the arrow does not reach QAbstractButton, which has arrow
    // handling of its own.
    return true;
  }
  default:
    return false;
  }
}

// A section row that paints itself. Its selected state is fixed at construction; a new selection
// comes with a new tile.
class MenuTile : public QAbstractButton {
public:
  MenuTile(SettingsSection section, bool selected, QWidget *parent)
      : QAbstractButton(parent), m_section(section), m_selected(selected) {
    setObjectName(QStringLiteral("settingsMenuRow"));
    // rebuild() compares this name to find the tile that should get the focus back.
    setProperty("section", settingsSectionName(section));
    setText(settingsSectionLabel(section));
    // A row that opens its page, not a box to tick: the chosen one says so in its description.
    setAccessibleName(text());
    if (selected)
      setAccessibleDescription(QStringLiteral("Selected"));
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab; a click does not leave a focus ring behind.
    setFocusPolicy(Qt::TabFocus);
    setFixedHeight(40);
  }

protected:
  void keyPressEvent(QKeyEvent *e) override {
    // menuKey() goes first, since the base class would otherwise act on the arrows itself.
    if (!menuKey(this, e))
      QAbstractButton::keyPressEvent(e);
  }
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_selected || underMouse()) {
      p.setPen(Qt::NoPen);
      // The selected row gets the full surface colour, and a row merely under the mouse gets it at
      // half strength.
      p.setBrush(m_selected ? TmColors::surface() : withAlpha(TmColors::surface(), 0.5));
      p.drawRoundedRect(QRectF(rect()), 10, 10);
    }
    if (hasFocus())
      paintFocusRing(p, QRectF(rect()).adjusted(1, 1, -1, -1), 10);
    // In the 40-pixel row the 20-pixel icon starts at y = 10, which centres it.
    paintIcon(p, settingsSectionIcon(m_section), QRectF(12, (height() - 20) / 2.0, 20, 20),
              TmColors::textSecondary());
    QFont f = roleFont(TextRole::body, font());
    f.setWeight(QFont::Medium);
    p.setFont(f);
    p.setPen(TmColors::textPrimary());
    // The text starts at 44, that is 12 of margin, 20 of icon and 12 of gap, and stops 8 short of
    // the right edge: in a row 200 wide it runs from 44 to 192.
    p.drawText(QRect(44, 0, width() - 52, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }

private:
  SettingsSection m_section;
  bool m_selected;
};

// One button made of an avatar and labels. The children let mouse events through, so a click
// anywhere on them reaches the card.
class ProfileCard : public QAbstractButton {
public:
  ProfileCard(bool selected, QWidget *parent) : QAbstractButton(parent), m_selected(selected) {
    setObjectName(QStringLiteral("profileCard"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    const SettingsController &s = SettingsController::instance();
    auto *h = new QHBoxLayout(this);
    h->setContentsMargins(12, 12, 12, 12);
    h->setSpacing(12);
    // Contacts see the active identity's name: without a name of its own the card shows that
    // one, and it always says which name they see.
    const std::optional<IdentityRecord> active = IdentityController::instance().active();
    const QString identityName = active ? active->nickname.trimmed() : QString();
    // With no display name and the nickname "Ana", the card shows "Ana" with initials taken from
    // it; with neither, it shows the prompt to set a name.
    const bool noName = s.displayName.isEmpty();
    const QString shown = !noName                   ? s.displayName
                          : !identityName.isEmpty() ? identityName
                                                    : QStringLiteral("Set your name");
    auto *avatar = new ProfileAvatar(
        noName && !identityName.isEmpty() ? initialsOf(identityName) : s.initials(), 26, this);
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    h->addWidget(avatar);
    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    auto *name = new OneLineLabel(shown, this);
    name->setObjectName(QStringLiteral("profileCardName"));
    name->setTextFormat(Qt::PlainText);
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The quieter tone marks a borrowed name or the prompt, as opposed to a display name the user
    // has set.
    if (noName)
      setTextRole(name, TextRole::subheading, Tone::secondary);
    else
      setTextRole(name, TextRole::subheading);
    texts->addWidget(name);
    // The card is announced as a single button, so the second line is joined to its name.
    QString accessible = shown;
    if (!identityName.isEmpty()) {
      auto *seen = new OneLineLabel(QStringLiteral("Contacts see \u201C%1\u201D").arg(identityName), this);
      seen->setObjectName(QStringLiteral("profileCardContactsSee"));
      seen->setTextFormat(Qt::PlainText);
      seen->setAttribute(Qt::WA_TransparentForMouseEvents);
      setTextRole(seen, TextRole::caption, Tone::secondary);
      texts->addWidget(seen);
      accessible += QStringLiteral(", ") + seen->text();
    }
    h->addLayout(texts, 1);
    setAccessibleName(accessible);
  }
  // The constructor installs the layout, so it exists before a size can be asked for.
  QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
  void keyPressEvent(QKeyEvent *e) override {
    if (!menuKey(this, e))
      QAbstractButton::keyPressEvent(e);
  }
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen 1 pixel wide is centred on its path, so the half-pixel inset keeps the outline inside
    // the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_selected) {
      p.setPen(QPen(withAlpha(TmColors::accent(), 0.5), 1));
      p.setBrush(TmColors::surface());
    } else {
      p.setPen(Qt::NoPen);
      p.setBrush(withAlpha(TmColors::surface(), 0.5));
    }
    p.drawRoundedRect(r, 12, 12);
    if (hasFocus())
      paintFocusRing(p, r.adjusted(0.5, 0.5, -0.5, -0.5), 12);
  }

private:
  bool m_selected;
};

QWidget *menuDivider(QWidget *parent) {
  auto *d = makeSeparator(Qt::Horizontal, parent);
  d->setObjectName(QStringLiteral("settingsMenuDivider"));
  return d;
}

} // namespace

SettingsMenu::SettingsMenu(std::optional<SettingsSection> selected,
                           std::function<void(SettingsSection)> onSelect, QWidget *parent)
    : QWidget(parent), m_selected(selected), m_onSelect(std::move(onSelect)) {
  setObjectName(QStringLiteral("settingsMenu"));
  m_layout = new QVBoxLayout(this);
  m_layout->setContentsMargins(0, 0, 0, 0);
  // The profile card shows the name, the initials and the photo.
  connect(&SettingsController::instance(), &SettingsController::changed, this,
          [this](const SettingsFields &fields) {
            // Other settings do not appear in the menu, so their changes leave it alone.
            if (fields.any({SettingsField::displayName, SettingsField::avatarPng}))
              rebuild();
          });
  // And the name of the active identity, when it is renamed or another becomes active.
  connect(&IdentityController::instance(), &IdentityController::changed, this, [this] { rebuild(); });
  // Needs m_layout, and runs with m_body still null, so there is no old body to remove this first
  // time.
  rebuild();
}

// Does not call m_onSelect, so an owner can call this from its own selection handler without
// starting a loop.
void SettingsMenu::setSelected(std::optional<SettingsSection> section) {
  m_selected = section;
  rebuild();
}

void SettingsMenu::rebuild() {
  // A row chosen with the keyboard keeps the focus on its new self.
  QWidget *focused = QApplication::focusWidget();
  // A click leaves the focus on the scroll area around the rows, not on a row: only a row that
  // had it takes it again.
  const bool hadFocus =
      m_body && focused && m_body->isAncestorOf(focused) && qobject_cast<QAbstractButton *>(focused);
  // Noted before the old body is hidden, because hiding it takes the focus away from the row.
  const QString focusedSection = hadFocus ? focused->property("section").toString() : QString();
  auto *scroll = new QScrollArea(this);
  setScrollsWithFocus(scroll);
  scroll->setObjectName(QStringLiteral("settingsMenuScroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // Made without a parent; setWidget() below gives it to the scroll area, which then owns it.
  auto *body = new QWidget;
  auto *v = new QVBoxLayout(body);
  v->setContentsMargins(12, 12, 12, 12);
  v->setSpacing(2);
  // An empty m_selected equals no section, so in that case neither the card nor a tile is
  // highlighted.
  auto *card = new ProfileCard(m_selected == SettingsSection::profile, body);
  connect(card, &QAbstractButton::clicked, this, [this] {
    if (m_onSelect)
      m_onSelect(SettingsSection::profile);
  });
  v->addWidget(card);
  v->addSpacing(8);
  auto tile = [&](SettingsSection s) {
    auto *t = new MenuTile(s, m_selected == s, body);
    // The section is captured by value because the click comes long after this local helper has
    // gone.
    connect(t, &QAbstractButton::clicked, this, [this, s] {
      if (m_onSelect)
        m_onSelect(s);
    });
    v->addWidget(t);
  };
  auto divider = [&] {
    v->addSpacing(4);
    v->addWidget(menuDivider(body));
    v->addSpacing(4);
  };
  tile(SettingsSection::signing);
  tile(SettingsSection::account);
  tile(SettingsSection::browsers);
  divider();
  for (SettingsSection s :
       {SettingsSection::general, SettingsSection::appearance, SettingsSection::notifications,
        SettingsSection::privacy, SettingsSection::backups})
    tile(s);
  divider();
  auto *caption = new SectionLabel(QStringLiteral("Messaging"), QMargins(12, 4, 0, 4), body);
  caption->setObjectName(QStringLiteral("settingsMenuMessaging"));
  v->addWidget(caption);
  tile(SettingsSection::chats);
  tile(SettingsSection::dataUsage);
  divider();
  tile(SettingsSection::advanced);
  // Takes up the spare height, so the rows stay together at the top.
  v->addStretch(1);
  scroll->setWidget(body);
  // This may run inside a click on one of the old rows. The old body is hidden at once but deleted
  // later from the event loop, so that row outlives its own handler.
  if (m_body) {
    m_layout->removeWidget(m_body);
    m_body->hide();
    m_body->deleteLater();
  }
  m_body = scroll;
  m_layout->addWidget(scroll);
  if (hadFocus) {
    // A newly added child stays hidden until the layout shows it, and a hidden widget cannot hold
    // the focus.
    scroll->show();
    // The card sets no section property, so it is the default target; a tile whose section name
    // matches the noted one takes over.
    QWidget *target = card;
    for (auto *t : body->findChildren<QAbstractButton *>(QStringLiteral("settingsMenuRow")))
      if (t->property("section").toString() == focusedSection)
        target = t;
    target->setFocus(Qt::OtherFocusReason);
  }
}

} // namespace tallowmark
