/*
 * Marks widgets with dynamic properties such as tmText, tmTone and tmSurface, which the selectors
 * of the application style sheet match to give them colours and sizes. The role setters turn an
 * enum value into a property string and pass it to setStyleProperty, which restyles a widget only
 * when the value changed. Widgets that paint themselves take their colours and fonts from
 * functions here instead, and these read the same type scale table and active palette. Two event
 * filters, each owned by the widget it watches, cover what selectors can't express: heights
 * counted in lines of text, and a frame that reacts to the focus of a field inside it.
 */
#include "Style.h"

#include "ui/Style.h"

#include "Theme.h"
#include "TypeScale.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace tallowmark {

namespace {

using typescale::kScale;
using typescale::Step;

// Looks the role up by value, so the order of the table's rows doesn't matter to a match. A role
// without a row gets the one at index 6, so the table needs at least seven rows.
const Step &step(TextRole role) {
  for (const Step &s : kScale)
    if (s.role == role)
      return s;
  return kScale[6];
}

// These strings must match the names in kitStyleSheet's tone table letter for letter: a name
// without a rule there leaves the widget in its default colour, with no error. The return after
// the switch serves values outside the enum.
const char *toneName(Tone tone) {
  switch (tone) {
  case Tone::primary:
    return "primary";
  case Tone::secondary:
    return "secondary";
  case Tone::accent:
    return "accent";
  case Tone::danger:
    return "danger";
  case Tone::online:
    return "online";
  case Tone::warning:
    return "warning";
  case Tone::onAccent:
    return "onAccent";
  }
  return "primary";
}

// The result is matched by the tmButton selectors of the sheet, so a new kind needs both a case
// here and rules there.
const char *buttonName(ButtonKind kind) {
  switch (kind) {
  case ButtonKind::filled:
    return "filled";
  case ButtonKind::tonal:
    return "tonal";
  case ButtonKind::text:
    return "text";
  case ButtonKind::danger:
    return "danger";
  case ButtonKind::dangerText:
    return "dangerText";
  case ButtonKind::icon:
    return "icon";
  case ButtonKind::choice:
    return "choice";
  case ButtonKind::row:
    return "row";
  }
  return "tonal";
}

const char *surfaceName(SurfaceRole s) {
  switch (s) {
  case SurfaceRole::page:
    return "page";
  case SurfaceRole::card:
    return "card";
  case SurfaceRole::pane:
    return "pane";
  case SurfaceRole::field:
    return "field";
  case SurfaceRole::bar:
    return "bar";
  case SurfaceRole::banner:
    return "banner";
  case SurfaceRole::clear:
    return "clear";
  case SurfaceRole::warningStrip:
    return "warningStrip";
  case SurfaceRole::scrim:
    return "scrim";
  case SurfaceRole::inset:
    return "inset";
  }
  return "page";
}

// A field's border and vertical padding in the kit's style sheet: 1 + 6 pixels.
constexpr int kFieldEdge = 7;

} // namespace

// A property read by the application style sheet takes effect once the widget is polished again.
void setStyleProperty(QWidget *w, const char *name, const char *value) {
  // An unset property reads as an empty string, so a first role passes this test. Setting the same
  // role again stops here and costs no restyling.
  if (w->property(name).toString() == QLatin1String(value))
    return;
  w->setProperty(name, QString::fromLatin1(value));
  // A widget not yet polished needs nothing more, since its first polish reads the property. Later
  // the style has to drop its old rules and match the selectors afresh, as changing a property
  // alone doesn't do that.
  if (w->testAttribute(Qt::WA_WState_Polished)) {
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
  }
}

void setTextRole(QWidget *w, TextRole role, Tone tone) {
  setStyleProperty(w, "tmText", step(role).name);
  setTone(w, tone);
}

void setTone(QWidget *w, Tone tone) {
  setStyleProperty(w, "tmTone", toneName(tone));
}

void setButtonKind(QAbstractButton *b, ButtonKind kind) {
  setStyleProperty(b, "tmButton", buttonName(kind));
  b->setCursor(Qt::PointingHandCursor);
}

// A plain QWidget subclass doesn't paint a style sheet background unless WA_StyledBackground is
// set.
void setSurface(QWidget *w, SurfaceRole surface) {
  w->setAttribute(Qt::WA_StyledBackground, true);
  setStyleProperty(w, "tmSurface", surfaceName(surface));
}

void setPill(QLabel *label, Tone tone) {
  // As large as its text, never stretched by the row it stands in.
  label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setTextRole(label, TextRole::badge, tone);
  // tmPill selects the tinted ground, while the tone set through setTextRole colours the text.
  // Both take the same tone.
  setStyleProperty(label, "tmPill", toneName(tone));
}

void setSegment(QAbstractButton *b, bool first, bool last) {
  // A row of three gives first, middle, last; a row of one gives only, which rounds both ends.
  // Middle and last have no left border in the sheet, so neighbours share one line.
  setStyleProperty(b, "tmSegment", first && last ? "only" : first ? "first" : last ? "last" : "middle");
  b->setCursor(Qt::PointingHandCursor);
}

void setFieldRole(QWidget *field, FieldRole role) {
  switch (role) {
  case FieldRole::standard:
    // The sheet has no rule for this value: it takes a field out of the pin and code rules and
    // back to the general input look.
    setStyleProperty(field, "tmField", "standard");
    break;
  case FieldRole::pin:
    setStyleProperty(field, "tmField", "pin");
    break;
  case FieldRole::code:
    setStyleProperty(field, "tmField", "code");
    break;
  }
}

void setChoiceConfirmed(QAbstractButton *b, bool confirmed) {
  setStyleProperty(b, "tmConfirmed", confirmed ? "true" : "false");
}

QPushButton *makeButton(const QString &text, ButtonKind kind, QWidget *parent) {
  auto *b = new QPushButton(text, parent);
  setButtonKind(b, kind);
  return b;
}

QFrame *makeSeparator(Qt::Orientation orientation, QWidget *parent) {
  auto *line = new QFrame(parent);
  line->setObjectName(QStringLiteral("separator"));
  line->setFrameShape(QFrame::NoFrame);
  if (orientation == Qt::Horizontal)
    line->setFixedHeight(1);
  else
    line->setFixedWidth(1);
  line->setAttribute(Qt::WA_StyledBackground, true);
  // Set directly because a new widget isn't polished yet. The sheet compares the bool as the text
  // "true".
  line->setProperty("tmSeparator", true);
  return line;
}

namespace {

// Filters the events of its parent widget and recomputes the height limits whenever the font or
// style changes, so they hold for the font the sheet finally gives.
class LineBounds : public QObject {
public:
  LineBounds(QWidget *w, int minLines, int maxLines) : QObject(w), m_min(minLines), m_max(maxLines) {
    setObjectName(QStringLiteral("tmLineBounds"));
    w->installEventFilter(this);
    apply(w);
  }
  bool eventFilter(QObject *watched, QEvent *e) override {
    const QEvent::Type t = e->type();
    if (t == QEvent::FontChange || t == QEvent::StyleChange || t == QEvent::Polish)
      apply(static_cast<QWidget *>(watched));
    return false;
  }

private:
  void apply(QWidget *w) {
    const int line = w->fontMetrics().lineSpacing();
    // A text box adds its document margin and the sheet's border and padding of a field
    // (kFieldEdge, above and below) around the lines; a label only its contents margins.
    int chrome = w->contentsMargins().top() + w->contentsMargins().bottom();
    if (auto *edit = qobject_cast<QPlainTextEdit *>(w))
      chrome = int(std::ceil(2 * edit->document()->documentMargin())) + 2 * kFieldEdge;
    // With a line spacing of 20, a document margin of 4 and bounds of 2 to 5 lines, a text box
    // gets 8 + 14 = 22 around its lines, so 62 to 122 pixels.
    const int lowest = line * m_min + chrome, highest = line * m_max + chrome;
    if (w->minimumHeight() != lowest || w->maximumHeight() != highest) {
      w->setMinimumHeight(lowest);
      w->setMaximumHeight(highest);
    }
  }
  int m_min, m_max;
};

} // namespace

namespace {

// Copies the field's focus state into the frame's tmFocusWithin property. It lives as long as the
// field; the frame may go first, which the QPointer catches.
class FocusWithin : public QObject {
public:
  FocusWithin(QWidget *field, QWidget *frame) : QObject(field), m_frame(frame) {
    field->installEventFilter(this);
  }
  bool eventFilter(QObject *, QEvent *e) override {
    if (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)
      if (m_frame)
        setStyleProperty(m_frame, "tmFocusWithin", e->type() == QEvent::FocusIn ? "true" : "false");
    return false;
  }

private:
  QPointer<QWidget> m_frame;
};

} // namespace

void showFocusOf(QWidget *field, QWidget *frame) {
  new FocusWithin(field, frame);
}

void setLineBounds(QWidget *w, int minLines, int maxLines) {
  // The class has no meta-object of its own: it is found by its name.
  delete w->findChild<QObject *>(QStringLiteral("tmLineBounds"), Qt::FindDirectChildrenOnly);
  new LineBounds(w, minLines, maxLines);
}

void setScrollsWithFocus(QScrollArea *scroll) {
  scroll->setFocusPolicy(Qt::NoFocus);
}

QScrollArea *makeScrollArea(QWidget *content, QWidget *parent) {
  auto *scroll = new QScrollArea(parent);
  setScrollsWithFocus(scroll);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  if (content) {
    content->setAutoFillBackground(false);
    setSurface(content, SurfaceRole::clear);
    // The scroll area takes ownership of content here.
    scroll->setWidget(content);
  }
  return scroll;
}

// Reads the palette at the moment of the call, so painting code should ask again at each paint
// rather than keep the colour across a palette switch.
QColor toneColor(Tone tone) {
  switch (tone) {
  case Tone::primary:
    return TmColors::textPrimary();
  case Tone::secondary:
    return TmColors::textSecondary();
  case Tone::accent:
    return TmColors::accent();
  case Tone::danger:
    return TmColors::danger();
  case Tone::online:
    return TmColors::online();
  case Tone::warning:
    return TmColors::warning();
  case Tone::onAccent:
    return TmColors::onAccent();
  }
  return TmColors::textPrimary();
}

// The pen is centred on the edge of box, so the ring reaches one pixel outside it: a caller
// drawing at its widget's edge must inset box by at least that much.
void paintFocusRing(QPainter &p, const QRectF &box, double radius) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // Two pixels in the accent; in high contrast in the text colour, which stands out from every
  // ground.
  p.setPen(QPen(TmColors::active().highContrast ? TmColors::textPrimary() : TmColors::accent(), 2));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(box, radius, radius);
  p.restore();
}

QColor insetShade() {
  return QColor(0, 0, 0, 28);
}

QColor paperColor() {
  return QColor(0xFF, 0xFF, 0xFF);
}
QColor paperInkColor() {
  return QColor(0, 0, 0);
}

double textRoleSize(TextRole role) {
  return step(role).pt;
}
int textRoleWeight(TextRole role) {
  return step(role).weight;
}

QFont roleFont(TextRole role, const QFont &base) {
  QFont f = base;
  const Step &s = step(role);
  f.setPointSizeF(s.pt);
  f.setWeight(QFont::Weight(s.weight));
  // Only these two roles replace the family of base; the others keep it and change just size and
  // weight.
  if (role == TextRole::mono || role == TextRole::code) {
    f.setFamilies(monoFamilies());
    f.setStyleHint(QFont::Monospace);
  }
  return f;
}

QFont chatTextFont(ChatText role, double messageScale) {
  // In logical pixels: the conversation screens are laid out in pixels, Qt fonts take points at
  // 96 dpi.
  struct ChatStep {
    double px;
    QFont::Weight weight;
  };
  const ChatStep s = [role]() -> ChatStep {
    switch (role) {
    case ChatText::message:
      return {15.5, QFont::Normal};
    case ChatText::composer:
      return {15, QFont::Normal};
    case ChatText::linkTitle:
      return {14, QFont::Bold};
    case ChatText::sender:
      return {13, QFont::Bold};
    case ChatText::linkBody:
      return {13, QFont::Normal};
    case ChatText::meta:
      return {11.5, QFont::Normal};
    case ChatText::day:
      return {11, QFont::DemiBold};
    }
    return {15.5, QFont::Normal};
  }();
  QFont f = QApplication::font();
  // A message at scale 1.2 gets 15.5 * 0.75 * 1.2 = 13.95 points; meta stays at 8.625 whatever the
  // scale.
  f.setPointSizeF(s.px * 0.75 * (role == ChatText::message ? messageScale : 1.0));
  f.setWeight(s.weight);
  return f;
}

} // namespace tallowmark
