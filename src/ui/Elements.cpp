/*
 * Supplies hand-drawn icons and the small widgets built around them, from banners and empty states
 * to rail buttons, headers and a search field. One routine, paintIcon, draws every glyph, whether
 * straight onto a widget or into a pixmap for a QIcon. Colours that follow the theme are either
 * looked up during painting or applied in a callback given to onThemeRebuild, so a colour set
 * elsewhere stays as it was. Widgets handed in as children or actions are reparented and belong to
 * the receiving widget.
 */
#include "Elements.h"

#include "Navigation.h"
#include "Palette.h"
#include "Theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tallowmark {

// --- icons ----------------------------------------------------------------------------------------

void paintIcon(QPainter &p, IconKind kind, const QRectF &box, const QColor &color) {
  if (kind == IconKind::none)
    return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // Glyphs are drawn on a 24 x 24 grid, fitted to the shorter side and centred. A 48 x 32 box
  // gives s = 32, an offset of (8, 0) and a scale of 1.33; pen widths grow by the same factor.
  const double s = std::min(box.width(), box.height());
  p.translate(box.center() - QPointF(s / 2, s / 2));
  p.scale(s / 24.0, s / 24.0);
  QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (kind) {
  case IconKind::none:
    break;
  case IconKind::checkCircle:
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(2, 2, 20, 20));
    // The mark is white whatever colour was passed in, so the disc's colour has to contrast with
    // white.
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(7, 12.5), QPointF(10.5, 16), QPointF(17, 9)}));
    break;
  case IconKind::error:
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(2, 2, 20, 20));
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(12, 7), QPointF(12, 13));
    // With a round cap, a point comes out as a dot as wide as the pen.
    p.drawPoint(QPointF(12, 16.5));
    break;
  case IconKind::infoOutline:
    p.drawEllipse(QRectF(3, 3, 18, 18));
    p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
    p.drawPoint(QPointF(12, 7.5));
    break;
  case IconKind::warning: {
    QPainterPath tri;
    tri.moveTo(12, 3);
    tri.lineTo(22, 20);
    tri.lineTo(2, 20);
    tri.closeSubpath();
    p.drawPath(tri);
    p.drawLine(QPointF(12, 9), QPointF(12, 14));
    p.drawPoint(QPointF(12, 17));
    break;
  }
  case IconKind::lockOutline: {
    p.drawRoundedRect(QRectF(5, 10.5, 14, 10.5), 2, 2);
    QPainterPath shackle;
    shackle.moveTo(8, 10.5);
    shackle.lineTo(8, 7.5);
    // The arc starts at the left end, (8, 7.5), and the negative sweep takes it clockwise over the
    // top to (16, 7.5), where the next line goes down.
    shackle.arcTo(QRectF(8, 3, 8, 9), 180, -180);
    shackle.lineTo(16, 10.5);
    p.drawPath(shackle);
    p.drawLine(QPointF(12, 14.5), QPointF(12, 17));
    break;
  }
  case IconKind::chatBubbleOutline: {
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(3, 4, 18, 13), 3, 3);
    p.drawPath(bubble);
    p.drawPolyline(QPolygonF({QPointF(7, 17), QPointF(7, 21), QPointF(11.5, 17)}));
    break;
  }
  case IconKind::search:
    p.drawEllipse(QRectF(4, 4, 12, 12));
    p.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
    break;
  case IconKind::close:
    p.drawLine(QPointF(6, 6), QPointF(18, 18));
    p.drawLine(QPointF(18, 6), QPointF(6, 18));
    break;
  case IconKind::copy:
    p.drawRoundedRect(QRectF(8, 8, 12, 13), 2, 2);
    p.drawPolyline(
        QPolygonF({QPointF(5, 16), QPointF(4, 16), QPointF(4, 4), QPointF(15, 4), QPointF(15, 5)}));
    break;
  case IconKind::person:
    p.drawEllipse(QRectF(8, 3.5, 8, 8));
    // drawArc counts in sixteenths of a degree, so this is the upper half of the ellipse. The box
    // reaches down to y = 27, but the drawn half ends at its middle, y = 20, inside the grid.
    p.drawArc(QRectF(4, 13, 16, 14), 0, 180 * 16);
    break;
  case IconKind::settings:
    p.drawEllipse(QRectF(9, 9, 6, 6));
    for (int i = 0; i < 8; ++i) {
      // Each tooth gets a fresh transform; without the save and restore, every turn would add to
      // the ones before it.
      p.save();
      p.translate(12, 12);
      p.rotate(i * 45);
      p.drawLine(QPointF(0, -6), QPointF(0, -9));
      p.restore();
    }
    p.drawEllipse(QRectF(6, 6, 12, 12));
    break;
  case IconKind::home:
    p.drawPolyline(QPolygonF({QPointF(3, 11), QPointF(12, 3.5), QPointF(21, 11)}));
    p.drawPolyline(QPolygonF({QPointF(5.5, 9.5), QPointF(5.5, 20), QPointF(18.5, 20), QPointF(18.5, 9.5)}));
    break;
  case IconKind::key:
    p.drawEllipse(QRectF(3, 8, 8, 8));
    p.drawPolyline(QPolygonF({QPointF(11, 12), QPointF(21, 12), QPointF(21, 15)}));
    p.drawLine(QPointF(17, 12), QPointF(17, 15));
    break;
  case IconKind::people:
    p.drawEllipse(QRectF(4, 5, 7, 7));
    p.drawEllipse(QRectF(13, 5, 7, 7));
    p.drawArc(QRectF(1.5, 14, 11, 10), 0, 180 * 16);
    p.drawArc(QRectF(11.5, 14, 11, 10), 0, 180 * 16);
    break;
  case IconKind::history:
    // Starts at 200 degrees and runs 310 degrees clockwise, which leaves a 50 degree gap at the
    // lower left.
    p.drawArc(QRectF(3, 3, 18, 18), 200 * 16, -310 * 16);
    p.drawPolyline(QPolygonF({QPointF(12, 7.5), QPointF(12, 12), QPointF(15, 14)}));
    p.drawPolyline(QPolygonF({QPointF(2.5, 8.5), QPointF(3.7, 12.3), QPointF(7, 10)}));
    break;
  }
  // Callers go on painting in their own coordinates, as RailButton does with its badge, so the
  // transform, pen and brush must be put back.
  p.restore();
}

// The colour is baked into the pixels. An icon made here does not follow a theme switch, so it has
// to be made again in a theme callback.
QIcon makeIcon(IconKind kind, const QColor &color, int size) {
  // Twice the pixels for sharp display on dense screens: a size of 14 gives a 28 x 28 pixmap that
  // still measures 14 in layout units.
  QPixmap pm(size * 2, size * 2);
  pm.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the pixmap is changed and handed to the icon.
    QPainter p(&pm);
    paintIcon(p, kind, QRectF(0, 0, size * 2, size * 2), color);
  }
  // Set after painting, because the box above is in raw pixels; with the ratio already in place
  // the painter would scale it a second time.
  pm.setDevicePixelRatio(2);
  return QIcon(pm);
}

// Takes a function instead of a colour and calls it on each paint, so a repaint is enough to pick
// up a new palette or state. The function must not be empty, since paintEvent calls it unchecked.
// A fractional size rounds to the nearest whole one: 16.5 gives 17.
IconView::IconView(IconKind kind, double size, std::function<QColor()> color, QWidget *parent)
    : QWidget(parent), m_kind(kind), m_color(std::move(color)) {
  setObjectName(QStringLiteral("icon"));
  setFixedSize(int(size + 0.5), int(size + 0.5));
}

void IconView::setKind(IconKind kind) {
  m_kind = kind;
  update();
}

void IconView::setColorSource(std::function<QColor()> color) {
  m_color = std::move(color);
  update();
}

void IconView::paintEvent(QPaintEvent *) {
  QPainter p(this);
  paintIcon(p, m_kind, rect(), m_color());
}

// --- ResultBanner ---------------------------------------------------------------------------------

namespace {
// The transparent background lets the label show what its parent paints, such as the tinted
// banner.
QString labelCss(const QColor &c, double pt, int weight = 400) {
  return QStringLiteral("color: %1; font-size: %2pt; font-weight: %3; background: transparent;")
      .arg(cssColor(c))
      .arg(pt)
      .arg(weight);
}

void announce(QWidget *w) {
  // The banner is a live region: assistive tools announce its new text.
  QAccessibleEvent ev(w, QAccessible::Alert);
  QAccessible::updateAccessibility(&ev);
}
} // namespace

// Lays out the parts without an icon kind, title text or colours; restyle fills these in, both for
// the theme callback and for set.
ResultBanner::ResultBanner(ResultKind kind, const QString &message, std::optional<QString> title,
                           QWidget *parent)
    : QWidget(parent), m_kind(kind), m_titleText(std::move(title)) {
  setObjectName(QStringLiteral("resultBanner"));
  // As tall as its text, never stretched by the form around it.
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(10);
  // The lambda reads m_kind through kindColor at paint time, so a change of kind needs no new
  // colour source.
  m_icon = new IconView(
      IconKind::none, 20, [this] { return kindColor(); }, this);
  auto *column = new QVBoxLayout;
  column->setSpacing(2);
  m_title = new QLabel(this);
  m_title->setObjectName(QStringLiteral("resultBannerTitle"));
  m_title->setTextFormat(Qt::PlainText);
  m_title->setWordWrap(true);
  m_message = new QLabel(message, this);
  m_message->setObjectName(QStringLiteral("resultBannerMessage"));
  m_message->setTextFormat(Qt::PlainText);
  m_message->setWordWrap(true);
  m_message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  column->addWidget(m_title);
  column->addWidget(m_message);
  // Height a wrapped label asks for beyond its lines goes below the text, not between.
  column->addStretch(1);
  row->addWidget(m_icon, 0, Qt::AlignTop);
  row->addLayout(column, 1);
  onThemeRebuild(this, [this] { restyle(); });
}

// The order matters: restyle builds the accessible name from the new title and message, and the
// announcement must come after it so that assistive tools read the new name. Passing no title
// removes the previous one.
void ResultBanner::set(ResultKind kind, const QString &message, std::optional<QString> title) {
  m_kind = kind;
  m_titleText = std::move(title);
  m_message->setText(message);
  restyle();
  announce(this);
}

QString ResultBanner::message() const {
  return m_message->text();
}

// Wrapped text needs more height the narrower it gets, so the height is asked for the current
// width, or for the default hint's width while the banner has none. heightForWidth answers -1 when
// it has no opinion, hence the floor of 0.
QSize ResultBanner::sizeHint() const {
  const QSize base = QWidget::sizeHint();
  const int w = width() > 0 ? width() : base.width();
  return {base.width(), std::max(heightForWidth(w), 0)};
}

QColor ResultBanner::kindColor() const {
  switch (m_kind) {
  case ResultKind::success:
    return TmColors::online();
  case ResultKind::error:
    return TmColors::danger();
  case ResultKind::info:
    break;
  }
  // Info leaves the switch with a break and takes the accent colour.
  return TmColors::accent();
}

void ResultBanner::restyle() {
  m_icon->setKind(m_kind == ResultKind::success ? IconKind::checkCircle
                  : m_kind == ResultKind::error ? IconKind::error
                                                : IconKind::infoOutline);
  // Whether there is a title decides, not whether it has text: a title that is present but empty
  // still takes up its line.
  m_title->setVisible(m_titleText.has_value());
  m_title->setText(m_titleText.value_or(QString()));
  m_title->setStyleSheet(labelCss(kindColor(), 10.5, 700));
  m_message->setStyleSheet(labelCss(TmColors::textPrimary(), 10.5));
  // A title "Failed" with the message "Try again" is read out as "Failed: Try again".
  setAccessibleName(m_titleText ? *m_titleText + QStringLiteral(": ") + m_message->text()
                                : m_message->text());
  update();
}

void ResultBanner::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor k = kindColor();
  p.setPen(QPen(withAlpha(k, 0.55), 1));
  p.setBrush(withAlpha(k, 0.1));
  // The half-pixel inset centres the one-pixel border on the pixel grid; without it the line would
  // straddle two pixels and be cut at the widget's edge.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

// --- EmptyState -------------------------------------------------------------------------------------

EmptyState::EmptyState(IconKind icon, const QString &title, const QString &message, QMargins padding,
                       double iconSize, QWidget *action, QWidget *parent)
    : QWidget(parent), m_action(action) {
  setObjectName(QStringLiteral("emptyState"));
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(padding);
  column->setSpacing(8);
  // Makes the layout's minimum the widget's own minimum size, so a parent layout respects the room
  // the icon, texts and action need.
  column->setSizeConstraint(QLayout::SetMinimumSize);
  auto *iconView = new IconView(
      icon, iconSize, [] { return TmColors::textSecondary(); }, this);
  auto *titleLabel = new QLabel(title, this);
  titleLabel->setObjectName(QStringLiteral("emptyStateTitle"));
  titleLabel->setTextFormat(Qt::PlainText);
  titleLabel->setAlignment(Qt::AlignHCenter);
  titleLabel->setWordWrap(true);
  auto *messageLabel = new QLabel(message, this);
  messageLabel->setObjectName(QStringLiteral("emptyStateMessage"));
  messageLabel->setTextFormat(Qt::PlainText);
  messageLabel->setAlignment(Qt::AlignHCenter);
  messageLabel->setWordWrap(true);
  column->addWidget(iconView, 0, Qt::AlignHCenter);
  column->addWidget(titleLabel);
  column->addWidget(messageLabel);
  // Without an action the extra gap is left out as well.
  if (action) {
    column->addSpacing(16);
    action->setParent(this);
    column->addWidget(action, 0, Qt::AlignHCenter);
  }
  // The raw label pointers stay valid for the callback as long as this widget lives, since both
  // labels are its children.
  onThemeRebuild(this, [titleLabel, messageLabel] {
    titleLabel->setStyleSheet(labelCss(TmColors::textPrimary(), 17, 600));
    messageLabel->setStyleSheet(labelCss(TmColors::textSecondary(), 10.5));
  });
}

// --- FormColumn ---------------------------------------------------------------------------------------

FormColumn::FormColumn(const QList<QWidget *> &children, QMargins padding, QWidget *parent)
    : QScrollArea(parent) {
  setObjectName(QStringLiteral("formColumn"));
  // The outer widget follows the viewport's width, which the centring below depends on.
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto *outer = new QWidget;
  outer->setObjectName(QStringLiteral("formColumnOuter"));
  // The column takes the width up to 520 between two stretches, and sits at the top.
  auto *page = new QVBoxLayout(outer);
  page->setContentsMargins(0, 0, 0, 0);
  auto *centre = new QHBoxLayout;
  m_column = new QWidget(outer);
  m_column->setObjectName(QStringLiteral("formColumnBody"));
  m_column->setMaximumWidth(520);
  m_column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  m_layout = new QVBoxLayout(m_column);
  m_layout->setContentsMargins(padding);
  m_layout->setSpacing(12);
  centre->addStretch(1);
  // The factor of 1000 against 1 on each side gives the column practically the whole width until
  // its maximum stops it. In a viewport of 800 it gets 520, and the two stretches share the rest,
  // 140 each.
  centre->addWidget(m_column, 1000);
  centre->addStretch(1);
  page->addLayout(centre);
  page->addStretch(1);
  setWidget(outer);
  // Comes after setWidget and the creation of m_layout, which addWidget appends to, so the list's
  // order is the order on screen.
  for (QWidget *w : children)
    addWidget(w);
  onThemeRebuild(this, [this, outer] {
    // The viewport and the outer widget are both kept from filling, since setWidget switches
    // filling on for the widget it receives. Either one would otherwise cover the background
    // behind the form.
    viewport()->setAutoFillBackground(false);
    outer->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QScrollArea#formColumn { background: transparent; }"));
  });
}

// Appends below what is already there. The stretch that pushes the form to the top belongs to the
// page layout, not to m_layout, so later additions still come above it. The column's body becomes
// the widget's parent.
void FormColumn::addWidget(QWidget *w) {
  m_layout->addWidget(w);
}
void FormColumn::addLayout(QLayout *l) {
  m_layout->addLayout(l);
}

// --- SectionLabel ---------------------------------------------------------------------------------------

SectionLabel::SectionLabel(const QString &text, QMargins padding, QWidget *parent)
    : QLabel(text.toUpper(), parent) {
  // The upper-casing happens once, on the constructor's text; a text given later through setText
  // appears as passed.
  setObjectName(QStringLiteral("sectionLabel"));
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setContentsMargins(padding);
  // Size, weight and spacing do not depend on the theme, so they are set once, outside the
  // callback.
  QFont f = font();
  f.setPointSizeF(12);
  f.setWeight(QFont::DemiBold);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
  setFont(f);
  onThemeRebuild(this, [this] {
    // Starting from the current palette changes the text colour alone and keeps the other roles.
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, TmColors::textSecondary());
    setPalette(pal);
  });
}

// --- StatusDot --------------------------------------------------------------------------------------------

StatusDot::StatusDot(QColor color, double size, std::optional<QColor> ring, QWidget *parent)
    : QWidget(parent), m_color(color), m_size(size), m_ring(ring) {
  setObjectName(QStringLiteral("statusDot"));
  setFixedSize(int(size + 0.5), int(size + 0.5));
}

// The dot holds a plain colour, not a function as IconView does, so its owner has to call this
// when a theme or status change asks for another one.
void StatusDot::setColor(QColor color) {
  m_color = color;
  update();
}

void StatusDot::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(m_color);
  if (m_ring) {
    p.setPen(QPen(*m_ring, 2));
    // A pen two wide is centred on the outline, so the ellipse is inset by 1 to keep the ring
    // inside the widget. With a size of 12 the ellipse is 10 across, the ring reaches the edges
    // and a disc of 8 stays visible.
    p.drawEllipse(QRectF(1, 1, m_size - 2, m_size - 2));
  } else {
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(0, 0, m_size, m_size));
  }
}

// --- StatCell ---------------------------------------------------------------------------------------------

StatCell::StatCell(const QString &value, const QString &label, bool highlighted, QWidget *parent)
    : QWidget(parent), m_highlighted(highlighted) {
  setObjectName(QStringLiteral("statCell"));
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  m_value = new QLabel(value, this);
  m_value->setObjectName(QStringLiteral("statValue"));
  m_value->setTextFormat(Qt::PlainText);
  m_label = new QLabel(label, this);
  m_label->setObjectName(QStringLiteral("statLabel"));
  m_label->setTextFormat(Qt::PlainText);
  column->addWidget(m_value, 0, Qt::AlignLeft);
  column->addWidget(m_label, 0, Qt::AlignLeft);
  column->addStretch(1);
  onThemeRebuild(this, [this] {
    // The highlight changes the number's colour alone; the caption stays secondary in both cases.
    m_value->setStyleSheet(
        labelCss(m_highlighted ? TmColors::textPrimary() : TmColors::textSecondary(), 26, 700));
    m_label->setStyleSheet(labelCss(TmColors::textSecondary(), 12));
  });
}

void StatCell::setValue(const QString &value) {
  m_value->setText(value);
}

// --- RailButton
// ---------------------------------------------------------------------------------------------

namespace {
// Qt presents a checkable button as a check box; the rail button is a button that carries its
// selected state.
class RailButtonAccessible : public QAccessibleWidget {
public:
  explicit RailButtonAccessible(RailButton *b) : QAccessibleWidget(b, QAccessible::Button) {}
  // The cast holds because the constructor accepts nothing but a RailButton.
  RailButton *button() const { return static_cast<RailButton *>(widget()); }
  // Adds the selection to the base state, so focus and disabled flags are still reported. It is
  // read from the button on each query and cannot lag behind setSelected.
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.selectable = true;
    s.selected = button()->isSelected();
    return s;
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name)
      return button()->label();
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override { return {pressAction()}; }
  // A press from an assistive tool goes through click(), so it takes the same path as a mouse
  // click, and a disabled button ignores it.
  void doAction(const QString &action) override {
    if (action == pressAction())
      button()->click();
  }
};

// Returning null for other objects lets Qt go on to its other accessibility factories.
QAccessibleInterface *railButtonAccessible(const QString &, QObject *object) {
  if (auto *b = qobject_cast<RailButton *>(object))
    return new RailButtonAccessible(b);
  return nullptr;
}
} // namespace

// m_fill starts at its final value, so a button created as selected appears filled at once,
// without an animation.
RailButton::RailButton(IconKind icon, const QString &label, bool selected, std::function<void()> onTap,
                       int badgeCount, QWidget *parent)
    : QAbstractButton(parent), m_icon(icon), m_label(label), m_selected(selected), m_badge(badgeCount),
      m_fill(selected ? 1.0 : 0.0) {
  // A function-local static installs the factory once, with the first button, however many are
  // created. The comma expression is there because installFactory returns nothing that could
  // initialise it.
  static const bool factoryInstalled = (QAccessible::installFactory(railButtonAccessible), true);
  Q_UNUSED(factoryInstalled);
  setObjectName(QStringLiteral("railButton"));
  setCheckable(true);
  setChecked(selected);
  setAccessibleName(label);
  setCursor(Qt::PointingHandCursor);
  // Focus arrives by Tab and not by clicking, so a mouse press does not bring up the focus ring
  // that paintEvent draws.
  setFocusPolicy(Qt::TabFocus);
  m_anim = new QVariantAnimation(this);
  m_anim->setDuration(200);
  connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
    m_fill = v.toDouble();
    update();
  });
  m_tip = new QTimer(this);
  m_tip->setSingleShot(true);
  m_tip->setInterval(400);
  connect(m_tip, &QTimer::timeout, this, [this] {
    // The pointer may be gone by the time the timer fires. The tip appears at the middle of the
    // right edge: (56, 24) for a button of 56 x 48.
    if (underMouse())
      QToolTip::showText(mapToGlobal(QPoint(width(), height() / 2)), m_label, this);
  });
  // The button's state is the caller's: a tap runs the action, the owner decides the selection.
  connect(this, &QAbstractButton::clicked, this, [this, fn = std::move(onTap)] {
    // Qt has already toggled the checked state when clicked is emitted. Without this line, tapping
    // the selected button would leave it unchecked while m_selected is still true. It runs before
    // the action, which may itself call setSelected.
    setChecked(m_selected);
    if (fn)
      fn();
  });
}

// Setting the current value again does nothing, so owners may call this freely without restarting
// the animation or repeating the announcement.
void RailButton::setSelected(bool selected) {
  if (selected == m_selected)
    return;
  m_selected = selected;
  setChecked(selected);
  QAccessible::State changed;
  // The flag names which state changed, not its new value. Assistive tools then query state(), so
  // m_selected has to be updated before the event goes out.
  changed.selected = true;
  QAccessibleStateChangeEvent ev(this, changed);
  QAccessible::updateAccessibility(&ev);
  m_anim->stop();
  // Starts from the fill shown right now: a button deselected when its fill has reached 0.4 fades
  // from 0.4 to 0 instead of jumping to 1 first.
  m_anim->setStartValue(m_fill);
  m_anim->setEndValue(selected ? 1.0 : 0.0);
  m_anim->start();
}

// The count is never drawn as a number: above zero it shows a dot, and zero or less hides it.
void RailButton::setBadgeCount(int count) {
  m_badge = count;
  update();
}

// The fill serves directly as opacity, so 0 leaves the background untouched and 1 covers it with
// the surface colour.
QColor RailButton::currentFill() const {
  return withAlpha(TmColors::surface(), m_fill);
}

void RailButton::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(currentFill());
  p.drawRoundedRect(QRectF(rect()).adjusted(4, 2, -4, -2), 10, 10);
  // At 24 x 24 the glyph is drawn at its grid's own scale. On a button of 56 x 48 the box starts
  // at (16, 12), which puts the badge at (36, 10), over the icon's upper right corner.
  const QRectF iconBox(width() / 2.0 - 12, height() / 2.0 - 12, 24, 24);
  paintIcon(p, m_icon, iconBox, m_selected ? TmColors::accent() : TmColors::textSecondary());
  if (m_badge > 0) {
    p.setPen(Qt::NoPen);
    p.setBrush(TmColors::accent());
    p.drawEllipse(QRectF(iconBox.right() - 4, iconBox.top() - 2, 8, 8));
  }
  if (hasFocus()) {
    p.setPen(QPen(TmColors::accent(), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(4, 2, -4, -2), 10, 10);
  }
}

void RailButton::enterEvent(QEnterEvent *e) {
  m_tip->start();
  QAbstractButton::enterEvent(e);
}

void RailButton::leaveEvent(QEvent *e) {
  // Both steps are needed: the first cancels a tip that is still waiting, the second removes one
  // already on screen.
  m_tip->stop();
  QToolTip::hideText();
  QAbstractButton::leaveEvent(e);
}

// --- PaneHeader
// -------------------------------------------------------------------------------------------------

PaneHeader::PaneHeader(const QString &title, const QList<QWidget *> &actions, bool centered, QWidget *parent)
    : QWidget(parent), m_full(title) {
  setObjectName(QStringLiteral("paneHeader"));
  setFixedHeight(60);
  auto *row = new QHBoxLayout(this);
  // The bottom margin of 1 keeps the title and actions off the divider that paintEvent draws in
  // the last pixel row.
  row->setContentsMargins(centered ? 0 : 16, 0, 12, 1);
  m_title = new QLabel(this);
  m_title->setObjectName(QStringLiteral("paneHeaderTitle"));
  m_title->setTextFormat(Qt::PlainText);
  m_title->setAlignment(centered ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter));
  // The label's text no longer counts towards the header's width, so a long title cannot force the
  // pane wider; elide shortens it to the width it is given.
  m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(m_title, 1);
  for (QWidget *a : actions) {
    a->setParent(this);
    row->addWidget(a);
  }
  onThemeRebuild(this, [this] {
    m_title->setStyleSheet(labelCss(TmColors::textPrimary(), 20, 700));
    elide();
  });
}

void PaneHeader::setTitle(const QString &title) {
  m_full = title;
  elide();
}

// Cuts from m_full each time and never from the label's own text, which may already be shortened.
// The font measured here must stay equal to the 20 point bold of the label's style sheet, or the
// text is cut too early or too late. The tooltip carries the complete title even when nothing was
// cut.
void PaneHeader::elide() {
  QFont f = m_title->font();
  f.setPointSizeF(20);
  f.setBold(true);
  m_title->setText(QFontMetrics(f).elidedText(m_full, Qt::ElideRight, std::max(0, m_title->width())));
  m_title->setToolTip(m_full);
}

// Runs for growth as well as shrinking, so characters that were cut come back when there is room.
void PaneHeader::resizeEvent(QResizeEvent *e) {
  QWidget::resizeEvent(e);
  elide();
}

void PaneHeader::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), TmColors::background());
  p.fillRect(QRect(0, height() - 1, width(), 1), TmColors::divider());
}

// --- CenterHint
// --------------------------------------------------------------------------------------------------

CenterHint::CenterHint(IconKind icon, const QString &title, const QString &subtitle, QWidget *action,
                       QWidget *parent)
    : QScrollArea(parent) {
  setObjectName(QStringLiteral("centerHint"));
  // The holder fills the viewport, so the stretches above and below centre the hint. When the
  // viewport is shorter than the hint, it scrolls instead.
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  auto *holder = new QWidget;
  auto *layout = new QVBoxLayout(holder);
  layout->addStretch(1);
  layout->addWidget(new EmptyState(icon, title, subtitle, QMargins(24, 24, 24, 24), 56, action, holder), 0,
                    Qt::AlignHCenter);
  layout->addStretch(1);
  setWidget(holder);
  onThemeRebuild(this, [this] { setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }")); });
  // Follows setWidget, which turns the holder's background filling on.
  viewport()->setAutoFillBackground(false);
  holder->setAutoFillBackground(false);
}

// --- ListSearchField
// -----------------------------------------------------------------------------------------------

ListSearchField::ListSearchField(std::function<void(const QString &)> onChange, const QString &hint,
                                 QWidget *parent)
    : QWidget(parent), m_onChange(std::move(onChange)) {
  setObjectName(QStringLiteral("listSearchField"));
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(10, 0, 4, 0);
  row->setSpacing(6);
  auto *icon = new IconView(
      IconKind::search, 16, [] { return TmColors::textSecondary(); }, this);
  m_edit = new QLineEdit(this);
  m_edit->setObjectName(QStringLiteral("listSearchEdit"));
  m_edit->setPlaceholderText(hint);
  m_edit->setFrame(false);
  // The filter sees Escape before the editor does.
  m_edit->installEventFilter(this);
  m_clear = new QToolButton(this);
  m_clear->setObjectName(QStringLiteral("listSearchClear"));
  m_clear->setToolTip(QStringLiteral("Clear (Esc)"));
  m_clear->setAutoRaise(true);
  m_clear->setVisible(false);
  row->addWidget(icon);
  row->addWidget(m_edit, 1);
  row->addWidget(m_clear);
  setFixedHeight(36);
  // Typing and setting the text from code both arrive here, so the clear button always follows the
  // text. While clear() runs, m_clearing holds back the report and clear() sends its own.
  connect(m_edit, &QLineEdit::textChanged, this, [this](const QString &t) {
    m_clear->setVisible(!t.isEmpty());
    if (!m_clearing && m_onChange)
      m_onChange(t);
  });
  connect(m_clear, &QToolButton::clicked, this, &ListSearchField::clear);
  onThemeRebuild(this, [this] {
    m_clear->setIcon(makeIcon(IconKind::close, TmColors::textSecondary(), 14));
    m_edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; border: none; }")
                              .arg(cssColor(TmColors::textPrimary())));
    QPalette pal = m_edit->palette();
    pal.setColor(QPalette::PlaceholderText, TmColors::textSecondary());
    m_edit->setPalette(pal);
    update();
  });
  // A plain QWidget subclass does not paint a style sheet background without this attribute.
  setAttribute(Qt::WA_StyledBackground, true);
  onThemeRebuild(this, [this] {
    // The selector uses the object name set in the constructor; renaming one without the other
    // loses the rounded background. It also keeps the rule off the child widgets.
    setStyleSheet(QStringLiteral("#listSearchField { background: %1; border-radius: 10px; border: none; }")
                      .arg(cssColor(TmColors::field())));
  });
}

QString ListSearchField::text() const {
  return m_edit->text();
}
bool ListSearchField::clearShown() const {
  // isHidden reflects the button's own setting, whereas isVisible would also be false while the
  // window around it is not shown.
  return !m_clear->isHidden();
}

// Reports an empty text even when the field was empty already, so Escape in an empty field still
// calls the callback once.
void ListSearchField::clear() {
  // One report of the empty text, not a second one from the editor's own change signal.
  m_clearing = true;
  m_edit->clear();
  m_clearing = false;
  m_clear->setVisible(false);
  if (m_onChange)
    m_onChange(QString());
}

bool ListSearchField::eventFilter(QObject *watched, QEvent *event) {
  if (watched == m_edit && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
    clear();
    // Consuming the key press keeps Escape from travelling on to a parent, where it could dismiss
    // a surrounding dialog.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// --- snack and details
// ---------------------------------------------------------------------------------------

void showErrorSnack(QWidget *context, const QString &message) {
  showMessageBar(context, message, TmColors::danger());
}

// Fills a scrolling body with one block per row, then suspends until the dialog is closed. The
// dialog lives on the heap because it has to outlast each suspension, and Dialog::open arranges
// its deletion.
QCoro::Task<void> showDetailsDialog(QWidget *context, const QString &title, const QList<DetailRow> &rows) {
  // Guards against the opener being destroyed while the dialog is still up; the copy button then
  // skips the confirmation.
  QPointer<QWidget> opener(context);
  auto *dialog = new Dialog(title, context ? context->window() : nullptr);
  dialog->setObjectName(QStringLiteral("detailsDialog"));
  auto *scroll = new QScrollArea(dialog);
  scroll->setObjectName(QStringLiteral("detailsScroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto *body = new QWidget;
  body->setMaximumWidth(560);
  auto *column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  for (const DetailRow &row : rows) {
    auto *head = new QHBoxLayout;
    auto *label = new QLabel(row.label, body);
    label->setObjectName(QStringLiteral("detailLabel"));
    label->setTextFormat(Qt::PlainText);
    auto *copy = new QToolButton(body);
    copy->setObjectName(QStringLiteral("detailCopy"));
    copy->setToolTip(QStringLiteral("Copy ") + row.label);
    copy->setAutoRaise(true);
    head->addWidget(label, 1);
    head->addWidget(copy);
    auto *value = new QLabel(row.value, body);
    value->setObjectName(QStringLiteral("detailValue"));
    value->setTextFormat(Qt::PlainText);
    value->setWordWrap(true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A theme switch while the dialog is open must not leave text in the old palette's colours.
    onThemeRebuild(value, [label, copy, value, mono = row.mono] {
      // The label and button are siblings of the value under the same body, so the pointers
      // captured here share its lifetime. The mono flag is copied because the row reference ends
      // with the loop pass.
      label->setStyleSheet(labelCss(TmColors::textSecondary(), 9.5));
      copy->setIcon(makeIcon(IconKind::copy, TmColors::textSecondary(), 14));
      value->setStyleSheet(mono ? monoStyle(13).css() : labelCss(TmColors::textPrimary(), 10.5));
    });
    column->addLayout(head);
    column->addWidget(value);
    column->addSpacing(8);
    // The handler keeps its own copy of the row, since the caller's list may be gone when the
    // click comes.
    QObject::connect(copy, &QToolButton::clicked, dialog, [opener, row] {
      QGuiApplication::clipboard()->setText(row.value);
      // The confirmation goes where the dialog was opened from, when that has a bar.
      if (opener)
        showMessageBar(opener, row.label + QStringLiteral(" copied"));
    });
  }
  column->addStretch(1);
  // The body is handed over once its layout is complete; from here the scroll area owns it.
  scroll->setWidget(body);
  scroll->setStyleSheet(
      QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  dialog->content()->addWidget(scroll);
  dialog->setMinimumWidth(360);
  // The width is the body's maximum of 560 plus the dialog's side margins of 24 each, which makes
  // 608. The height follows the number of rows up to a cap: 2 rows give 272, and 8 rows would give
  // 608 but get 560.
  dialog->resize(std::min(560 + 48, 608), std::min(160 + 56 * int(rows.size()), 560));
  dialog->addAction(QStringLiteral("Close"), {});
  co_await dialog->open(opener);
}

} // namespace tallowmark
