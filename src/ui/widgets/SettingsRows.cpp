/*
 * Builds settings pages from a scrolling column, cards and several kinds of row. Rows are made
 * first, optionally spaced by withDividers(), then handed to a card, which goes into the page
 * column; each step passes the widgets to a new Qt parent. User input leaves through the callback
 * given to a row's constructor, and the rows store no setting beyond what their widgets show.
 * Those callbacks are called without a check for emptiness, so a row that can be operated needs a
 * real one.
 */
#include "SettingsRows.h"

#include "ui/Palette.h"
#include "ui/Style.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace tallowmark {

namespace {

constexpr int kRowHeight = 52;

QLabel *plainLabel(const QString &text, QWidget *parent) {
  auto *l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  // Presses and hover pass through the text to the row behind it, so the whole row reacts and not
  // just the gaps between its labels.
  l->setAttribute(Qt::WA_TransparentForMouseEvents);
  return l;
}

void paintChevron(QPainter &p, const QRect &r, const QColor &c) {
  p.setPen(QPen(c, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // The tip sits 16 left of the right edge. For a 320 by 52 row, right() is 319 and the centre is
  // at 25, so the tip is (303, 25) and the arms start at (299, 19) and (299, 31).
  const QPointF m(r.right() - 16, r.center().y());
  p.drawPolyline(QPolygonF({m + QPointF(-4, -6), m, m + QPointF(-4, 6)}));
}

} // namespace

SettingsPageBody::SettingsPageBody(QWidget *parent) : QScrollArea(parent) {
  setScrollsWithFocus(this);
  setObjectName(QStringLiteral("settingsPageBody"));
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  auto *outer = new QWidget;
  outer->setObjectName(QStringLiteral("settingsPageOuter"));
  auto *h = new QHBoxLayout(outer);
  h->setContentsMargins(24, 20, 24, 24);
  m_column = new QWidget(outer);
  m_column->setObjectName(QStringLiteral("settingsPageColumn"));
  // In a viewport 1000 wide the margins leave 952; the column stops at 720 and the remaining 232
  // is split evenly on both sides.
  m_column->setMaximumWidth(720);
  m_layout = new QVBoxLayout(m_column);
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_layout->setSpacing(8);
  h->addWidget(m_column, 1, Qt::AlignTop);
  setWidget(outer);
  viewport()->setAutoFillBackground(false);
  setSurface(outer, SurfaceRole::page);
}

// Hands w over to the page: it becomes a child of the column and is deleted with it. Widgets
// appear in the order they are added.
void SettingsPageBody::add(QWidget *w) {
  w->setParent(m_column);
  m_layout->addWidget(w);
}

void SettingsPageBody::addStretch() {
  m_layout->addStretch(1);
}

// Takes ownership of the rows through the layout. It adds no dividers itself, so a caller who
// wants them passes the list through withDividers() first.
SettingsCard::SettingsCard(const QList<QWidget *> &rows, QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("settingsCard"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->setSpacing(0);
  for (QWidget *row : rows)
    layout->addWidget(row);
}

void SettingsCard::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(TmColors::surface());
  p.drawRoundedRect(QRectF(rect()), 14, 14);
}

QWidget *settingsDivider() {
  auto *d = makeSeparator();
  d->setObjectName(QStringLiteral("settingsDivider"));
  return d;
}

SettingsCaption::SettingsCaption(const QString &text, QWidget *parent) : QLabel(text, parent) {
  setObjectName(QStringLiteral("settingsCaption"));
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setContentsMargins(4, 2, 4, 10);
  setTextRole(this, TextRole::caption, Tone::secondary);
}

ToggleSwitch::ToggleSwitch(QWidget *parent) : QAbstractButton(parent) {
  setObjectName(QStringLiteral("settingsSwitch"));
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  // Reached with Tab; a click does not leave a focus ring behind.
  setFocusPolicy(Qt::TabFocus);
  setFixedSize(sizeHint());
}

// At the fixed size of 40 by 22 the track is 38 by 20 and the thumb 16 across. The thumb's left
// edge is at 3 when off (1 + 2) and at 21 when on (39 - 16 - 2).
void ToggleSwitch::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
  p.setPen(Qt::NoPen);
  p.setBrush(isChecked() ? withAlpha(TmColors::accent(), 0.45) : TmColors::divider());
  p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
  if (hasFocus())
    paintFocusRing(p, track, track.height() / 2);
  const double d = track.height() - 4;
  const double x = isChecked() ? track.right() - d - 2 : track.left() + 2;
  p.setBrush(isChecked() ? TmColors::accent() : TmColors::textSecondary());
  p.drawEllipse(QRectF(x, track.top() + 2, d, d));
}

SwitchRow::SwitchRow(const QString &name, IconKind icon, const QString &title, const QString &subtitle,
                     bool value, std::function<void(bool)> onChanged, QWidget *parent)
    : QWidget(parent) {
  setObjectName(name);
  setAccessibleName(title);
  setMinimumHeight(kRowHeight);
  auto *h = new QHBoxLayout(this);
  h->setContentsMargins(16, 8, 16, 8);
  h->setSpacing(14);
  h->addWidget(new IconView(icon, 22, Tone::secondary, this));
  auto *texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto *t = plainLabel(title, this);
  t->setObjectName(QStringLiteral("rowTitle"));
  texts->addWidget(t);
  QLabel *sub = nullptr;
  // An empty subtitle creates no label at all, so the title alone is centred in the row without a
  // blank second line.
  if (!subtitle.isEmpty()) {
    sub = plainLabel(subtitle, this);
    sub->setObjectName(QStringLiteral("rowSubtitle"));
    sub->setWordWrap(true);
    texts->addWidget(sub);
  }
  h->addLayout(texts, 1);
  m_switch = new ToggleSwitch(this);
  // Set before toggled is connected below, so the initial value does not call onChanged.
  m_switch->setChecked(value);
  m_switch->setAccessibleName(title);
  h->addWidget(m_switch);
  // Listens to toggled rather than clicked, so the callback runs for the mouse, the keyboard, a
  // click on the row and a change made in code alike.
  connect(m_switch, &QAbstractButton::toggled, this, [onChanged](bool on) { onChanged(on); });
  setTextRole(t, TextRole::body);
  if (sub)
    setTextRole(sub, TextRole::caption, Tone::secondary);
}

// Makes the rest of the row work like the switch. A click the switch handles is accepted there and
// does not arrive here, so it is not toggled twice. The position test drops a press that was
// dragged off the row before release.
void SwitchRow::mouseReleaseEvent(QMouseEvent *e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
    m_switch->toggle();
}

NavRow::NavRow(const QString &name, IconKind icon, const QString &title, std::function<void()> onTap,
               bool destructive, QWidget *parent)
    : QAbstractButton(parent), m_icon(icon), m_destructive(destructive) {
  setObjectName(name);
  // The button's own text is the only copy of the title; paintEvent() draws it from there.
  setText(title);
  setAccessibleName(title);
  setCursor(Qt::PointingHandCursor);
  setMinimumHeight(kRowHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, [onTap] { onTap(); });
}

QSize NavRow::sizeHint() const {
  return {320, kRowHeight};
}

void NavRow::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (underMouse() || hasFocus())
    p.fillRect(rect(), withAlpha(TmColors::textPrimary(), 0.04));
  const QColor iconColor = m_destructive ? TmColors::danger() : TmColors::textSecondary();
  const QColor textColor = m_destructive ? TmColors::danger() : TmColors::textPrimary();
  paintIcon(p, m_icon, QRectF(16, (height() - 22) / 2.0, 22, 22), iconColor);
  QFont f = roleFont(TextRole::body, font());
  f.setWeight(QFont::Medium);
  p.setFont(f);
  p.setPen(textColor);
  // The text starts at 52, which is the icon's 16 + 22 plus a gap of 14, the same columns the
  // laid-out rows use. At width 320 it is 230 wide and ends at 282, clear of the chevron that
  // begins at 299.
  p.drawText(QRect(52, 0, width() - 90, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  paintChevron(p, rect(), TmColors::textSecondary());
}

InfoRow::InfoRow(const QString &name, IconKind icon, const QString &title, const QString &value,
                 QWidget *parent)
    : QWidget(parent) {
  setObjectName(name);
  setMinimumHeight(kRowHeight);
  auto *h = new QHBoxLayout(this);
  h->setContentsMargins(16, 8, 16, 8);
  h->setSpacing(14);
  h->addWidget(new IconView(icon, 22, Tone::secondary, this));
  auto *t = plainLabel(title, this);
  t->setObjectName(QStringLiteral("rowTitle"));
  h->addWidget(t, 1);
  auto *v = plainLabel(value, this);
  v->setObjectName(QStringLiteral("rowValue"));
  v->setTextInteractionFlags(Qt::TextSelectableByMouse);
  h->addWidget(v);
  setTextRole(t, TextRole::body);
  setTextRole(v, TextRole::body, Tone::secondary);
}

EditRow::EditRow(const QString &name, IconKind icon, const QString &text, bool placeholder, bool monospace,
                 std::function<void()> onTap, QWidget *parent)
    : QAbstractButton(parent) {
  setObjectName(name);
  // The name carries the complete text, even when the label below shows a shortened one.
  setAccessibleName(text);
  setCursor(Qt::PointingHandCursor);
  setMinimumHeight(kRowHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto *h = new QHBoxLayout(this);
  h->setContentsMargins(16, 10, 16, 10);
  h->setSpacing(14);
  auto *iconView = new IconView(icon, 22, Tone::secondary, this);
  iconView->setAttribute(Qt::WA_TransparentForMouseEvents);
  h->addWidget(iconView, 0, Qt::AlignTop);
  QString shown = text;
  if (monospace) {
    // At most four lines, the last one ending in an ellipsis when more is left.
    QStringList lines = text.split(QLatin1Char('\n'));
    // Six lines become the first four with an ellipsis on the fourth; exactly four lines stay
    // untouched.
    if (lines.size() > 4) {
      lines = lines.mid(0, 4);
      lines.last() += QStringLiteral("…");
    }
    shown = lines.join(QLatin1Char('\n'));
  }
  m_text = plainLabel(shown, this);
  m_text->setObjectName(QStringLiteral("rowText"));
  m_text->setWordWrap(true);
  // Keeps the uncut text on the label, since shownText() returns only what is displayed.
  m_text->setProperty("fullText", text);
  h->addWidget(m_text, 1);
  auto *edit = new IconView(IconKind::pen, 18, Tone::secondary, this);
  edit->setAttribute(Qt::WA_TransparentForMouseEvents);
  h->addWidget(edit, 0, Qt::AlignVCenter);
  connect(this, &QAbstractButton::clicked, this, [onTap] { onTap(); });
  if (monospace) {
    setTextRole(m_text, TextRole::code, placeholder ? Tone::secondary : Tone::primary);
    // The cut above counts line breaks, but a long line can wrap into several. This cap holds the
    // label to four line heights plus 4 in that case too.
    m_text->setMaximumHeight(QFontMetrics(roleFont(TextRole::code)).lineSpacing() * 4 + 4);
  } else {
    setTextRole(m_text, TextRole::body, placeholder ? Tone::secondary : Tone::primary);
  }
}

QString EditRow::shownText() const {
  return m_text->text();
}

void EditRow::paintEvent(QPaintEvent *) {
  // The labels and icons draw themselves as children, so the row only adds a tint under the
  // pointer or with focus.
  if (!underMouse() && !hasFocus())
    return;
  QPainter p(this);
  p.fillRect(rect(), withAlpha(TmColors::textPrimary(), 0.04));
}

ChoiceRow::ChoiceRow(const QString &name, const QVariant &current,
                     const QList<std::pair<QVariant, QString>> &choices,
                     std::function<void(QVariant)> onChosen, QWidget *parent)
    : QWidget(parent) {
  setObjectName(name);
  auto *h = new QHBoxLayout(this);
  h->setContentsMargins(12, 10, 12, 10);
  h->setSpacing(0);
  m_group = new QButtonGroup(this);
  // The group serves for numbering the segments. An exclusive group would not fit, because no
  // segment is selected when current is not among the choices; the click handler below keeps the
  // selection single instead.
  m_group->setExclusive(false);
  int i = 0;
  for (const auto &[value, label] : choices) {
    auto *b = new QPushButton(label, this);
    b->setObjectName(QStringLiteral("choiceSegment"));
    b->setCheckable(true);
    b->setChecked(value == current);
    const bool first = i == 0, last = i == choices.size() - 1;
    setSegment(b, first, last);
    m_group->addButton(b, i);
    // Copied because value refers into the caller's list, which may be gone by the time of a
    // click.
    const QVariant chosen = value;
    connect(b, &QPushButton::clicked, this, [this, b, chosen, onChosen] {
      // A segment stays selected when it is chosen again.
      for (QAbstractButton *other : m_group->buttons())
        other->setChecked(other == b);
      // Runs after the buttons are updated, so selectedIndex() already gives the new choice inside
      // the callback. Choosing the selected segment again calls it too.
      onChosen(chosen);
    });
    h->addWidget(b, 1);
    ++i;
  }
}

// Ids are positions in the choices list, counted from 0; an index outside it gives null.
QAbstractButton *ChoiceRow::segment(int i) const {
  return m_group->button(i);
}

int ChoiceRow::selectedIndex() const {
  for (QAbstractButton *b : m_group->buttons())
    if (b->isChecked())
      return m_group->id(b);
  return -1;
}

// Three rows give five widgets, row and divider alternating, while one row or none gets no
// divider. The order of the rows is kept.
QList<QWidget *> withDividers(const QList<QWidget *> &rows) {
  QList<QWidget *> out;
  for (QWidget *row : rows) {
    if (!out.isEmpty())
      out.append(settingsDivider());
    out.append(row);
  }
  return out;
}

} // namespace tallowmark
