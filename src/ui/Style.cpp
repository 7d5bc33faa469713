#include "Style.h"

#include "ui/Style.h"

#include "Theme.h"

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

struct Step {
  TextRole role;
  const char *name;
  double pt;
  int weight;
};

// Sizes in points: one list, so every screen shares the same few steps.
constexpr Step kScale[] = {
    {TextRole::display, "display", 26, 700},
    {TextRole::headline, "headline", 22, 700},
    {TextRole::title, "title", 20, 700},
    {TextRole::heading, "heading", 17, 600},
    {TextRole::subheading, "subheading", 13, 700},
    {TextRole::lead, "lead", 13, 400},
    {TextRole::bodyStrong, "bodyStrong", 11, 600},
    {TextRole::body, "body", 11, 400},
    {TextRole::caption, "caption", 10, 400},
    {TextRole::overline, "overline", 10, 600},
    {TextRole::badge, "badge", 10, 600},
    {TextRole::mono, "mono", 11, 400},
    {TextRole::code, "code", 13, 400},
};

const Step &step(TextRole role) {
  for (const Step &s : kScale)
    if (s.role == role)
      return s;
  return kScale[6];
}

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

// A field's border and vertical padding in the sheet below: 1 + 6 pixels.
constexpr int kFieldEdge = 7;

const QString kMonoFamilies =
    QStringLiteral("\"monospace\", \"SF Mono\", \"Menlo\", \"Consolas\", \"Roboto Mono\"");

QString css(QRgb v) {
  return cssColor(QColor::fromRgba(v));
}
QString css(QRgb v, double alpha) {
  return cssColor(withAlpha(QColor::fromRgba(v), alpha));
}

} // namespace

// A property read by the application style sheet takes effect once the widget is polished again.
void setStyleProperty(QWidget *w, const char *name, const char *value) {
  if (w->property(name).toString() == QLatin1String(value))
    return;
  w->setProperty(name, QString::fromLatin1(value));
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

void setSurface(QWidget *w, SurfaceRole surface) {
  w->setAttribute(Qt::WA_StyledBackground, true);
  setStyleProperty(w, "tmSurface", surfaceName(surface));
}

void setPill(QLabel *label, Tone tone) {
  // As large as its text, never stretched by the row it stands in.
  label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setTextRole(label, TextRole::badge, tone);
  setStyleProperty(label, "tmPill", toneName(tone));
}

void setSegment(QAbstractButton *b, bool first, bool last) {
  setStyleProperty(b, "tmSegment", first && last ? "only" : first ? "first" : last ? "last" : "middle");
  b->setCursor(Qt::PointingHandCursor);
}

void setFieldRole(QWidget *field, FieldRole role) {
  switch (role) {
  case FieldRole::standard:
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
  line->setProperty("tmSeparator", true);
  return line;
}

namespace {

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
    scroll->setWidget(content);
  }
  return scroll;
}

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
  f.setPointSizeF(s.px * 0.75 * (role == ChatText::message ? messageScale : 1.0));
  f.setWeight(s.weight);
  return f;
}

QString kitStyleSheet(const TmPalette &p) {
  QString s;
  s.reserve(8000);
  const auto rule = [&s](const QString &r) { s += r + QLatin1Char('\n'); };

  // Type scale and tones.
  for (const Step &st : kScale) {
    QString extra;
    if (st.role == TextRole::mono || st.role == TextRole::code)
      extra = QStringLiteral(
          " font-family: \"monospace\", \"SF Mono\", \"Menlo\", \"Consolas\", \"Roboto Mono\";");
    rule(QStringLiteral("*[tmText=\"%1\"] { font-size: %2pt; font-weight: %3;%4 }")
             .arg(QLatin1String(st.name))
             .arg(st.pt)
             .arg(st.weight)
             .arg(extra));
  }
  const struct {
    const char *name;
    QString color;
  } tones[] = {
      {"primary", css(p.textPrimary)}, {"secondary", css(p.textSecondary)}, {"accent", css(p.accent)},
      {"danger", css(p.danger)},       {"online", css(p.online)},           {"warning", css(p.warning)},
      {"onAccent", css(p.onAccent)},
  };
  for (const auto &t : tones)
    rule(QStringLiteral("QLabel[tmTone=\"%1\"], QAbstractButton[tmTone=\"%1\"] { color: %2; }")
             .arg(QLatin1String(t.name), t.color));
  rule(QStringLiteral("QLabel { background: transparent; }"));
  for (const auto &t : tones)
    rule(QStringLiteral("QLabel[tmPill=\"%1\"] { background: %2; border-radius: 6px; padding: 2px 6px; }")
             .arg(QLatin1String(t.name), cssColor(withAlpha(QColor(t.color), 0.15))));

  // Surfaces and separators.
  rule(QStringLiteral("*[tmSurface=\"page\"] { background: %1; }").arg(css(p.background)));
  rule(QStringLiteral("*[tmSurface=\"pane\"] { background: %1; }").arg(css(p.surface)));
  rule(QStringLiteral("*[tmSurface=\"card\"] { background: %1; border: 1px solid %2; border-radius: 12px; }")
           .arg(css(p.surface), css(p.divider)));
  rule(QStringLiteral(
           "*[tmSurface=\"field\"] { background: %1; border-radius: 10px; border: 1px solid transparent; }")
           .arg(css(p.field)));
  rule(QStringLiteral("*[tmSurface=\"field\"][tmFocusWithin=\"true\"] { border-color: %1; }")
           .arg(css(p.accent)));
  rule(QStringLiteral("*[tmSurface=\"banner\"] { background: %1; border-radius: 10px; }").arg(css(p.field)));
  rule(QStringLiteral("*[tmSurface=\"bar\"] { background: %1; border: none; border-bottom: 1px solid %2; }")
           .arg(css(p.background), css(p.divider)));
  rule(QStringLiteral("*[tmSurface=\"clear\"] { background: transparent; }"));
  rule(QStringLiteral("*[tmSurface=\"scrim\"] { background: %1; }")
           .arg(css(0xFF000000, p.brightness == Brightness::light ? 0.3 : 0.5)));
  rule(QStringLiteral("*[tmSurface=\"warningStrip\"] { background: %1; color: %2; }")
           .arg(css(p.warning, 0.15), css(p.warning)));
  rule(QStringLiteral("QFrame[tmSeparator=\"true\"] { background: %1; border: none; }").arg(css(p.divider)));

  // Buttons by kind. An unmarked push button is a framed secondary one, never the native look.
  rule(QStringLiteral(
           "QPushButton { min-height: 32px; padding: 0 16px; border-radius: 8px; border: 1px solid %1;"
           " background: transparent; color: %2; font-weight: 600; }")
           .arg(css(p.divider), css(p.textPrimary)));
  // The border shows what has the keyboard: not the platform's focus box inside it as well.
  rule(QStringLiteral("QPushButton, QToolButton { outline: none; }"));
  rule(QStringLiteral("QPushButton:hover { background: %1; }").arg(css(p.textPrimary, 0.06)));
  rule(QStringLiteral("QPushButton:focus { border-color: %1; }").arg(css(p.accent)));
  rule(QStringLiteral("QPushButton:disabled { color: %1; }").arg(css(p.textSecondary)));
  rule(QStringLiteral("QPushButton[tmButton=\"filled\"] { background: %1; color: %2; border: 1px solid %1; }")
           .arg(css(p.accent), css(p.onAccent)));
  rule(QStringLiteral("QPushButton[tmButton=\"filled\"]:hover { background: %1; }")
           .arg(cssColor(QColor::fromRgba(p.accent).lighter(112))));
  rule(
      QStringLiteral("QPushButton[tmButton=\"filled\"]:focus { border-color: %1; }").arg(css(p.textPrimary)));
  rule(QStringLiteral("QPushButton[tmButton=\"filled\"]:disabled { background: %1; border-color: transparent;"
                      " color: %2; }")
           .arg(css(p.accent, 0.4), css(p.onAccent, 0.8)));
  rule(QStringLiteral("QPushButton[tmButton=\"danger\"] { background: %1; color: %2; border: 1px solid %1; }")
           .arg(css(p.danger), css(p.onAccent)));
  rule(QStringLiteral("QPushButton[tmButton=\"danger\"]:hover { background: %1; }")
           .arg(cssColor(QColor::fromRgba(p.danger).lighter(112))));
  rule(
      QStringLiteral("QPushButton[tmButton=\"danger\"]:focus { border-color: %1; }").arg(css(p.textPrimary)));
  rule(QStringLiteral(
           "QPushButton[tmButton=\"danger\"]:disabled { background: %1; border-color: transparent; }")
           .arg(css(p.danger, 0.4)));
  rule(QStringLiteral(
      "QPushButton[tmButton=\"text\"], QPushButton[tmButton=\"dangerText\"],"
      " QPushButton[tmButton=\"icon\"] { background: transparent; border: 1px solid transparent;"
      " padding: 0 8px; }"));
  rule(QStringLiteral("QPushButton[tmButton=\"text\"] { color: %1; }").arg(css(p.accent)));
  rule(QStringLiteral("QPushButton[tmButton=\"dangerText\"] { color: %1; }").arg(css(p.danger)));
  rule(QStringLiteral("QPushButton[tmButton=\"text\"]:hover, QPushButton[tmButton=\"dangerText\"]:hover,"
                      " QPushButton[tmButton=\"icon\"]:hover { background: %1; }")
           .arg(css(p.textPrimary, 0.06)));
  rule(QStringLiteral("QPushButton[tmButton=\"text\"]:focus, QPushButton[tmButton=\"dangerText\"]:focus,"
                      " QPushButton[tmButton=\"icon\"]:focus { border-color: %1; }")
           .arg(css(p.accent)));
  rule(QStringLiteral("QPushButton[tmButton=\"text\"]:disabled { color: %1; }").arg(css(p.textSecondary)));

  // Choices of equal weight in a row (codes to pick): monospace on the field colour; the one
  // confirmed keeps a thicker frame in the success colour.
  rule(QStringLiteral(
           "QPushButton[tmButton=\"choice\"] { color: %1; background: %2; border: 1px solid %3;"
           " border-radius: 10px; min-height: 44px; padding: 0 8px; font-family: %4; font-size: 14pt;"
           " font-weight: 700; }")
           .arg(css(p.textPrimary), css(p.field), css(p.divider), kMonoFamilies));
  rule(QStringLiteral("QPushButton[tmButton=\"choice\"]:focus { border-color: %1; }").arg(css(p.accent)));
  rule(QStringLiteral("QPushButton[tmButton=\"choice\"]:disabled { color: %1; }").arg(css(p.textSecondary)));
  rule(QStringLiteral("QPushButton[tmButton=\"choice\"][tmConfirmed=\"true\"] { border: 3px solid %1; }")
           .arg(css(p.online)));

  // Rows of a list of choices (a sheet's actions): the label at the start, a tint under the pointer.
  rule(QStringLiteral("QPushButton[tmButton=\"row\"] { text-align: left; min-height: 44px; padding: 0 12px;"
                      " border: 1px solid transparent; background: transparent; font-weight: 500; }"));
  rule(QStringLiteral("QPushButton[tmButton=\"row\"]:hover { background: %1; }")
           .arg(css(p.textPrimary, 0.06)));
  rule(QStringLiteral("QPushButton[tmButton=\"row\"]:focus { border-color: %1; }").arg(css(p.accent)));

  // Segmented choices: one framed row, the chosen segment tinted.
  const auto segments = [](const char *state) {
    QStringList out;
    for (const char *kind : {"QPushButton", "QToolButton"})
      for (const char *pos : {"first", "middle", "last", "only"})
        out << QStringLiteral("%1[tmSegment=\"%2\"]%3")
                   .arg(QLatin1String(kind), QLatin1String(pos), QLatin1String(state));
    return out.join(QStringLiteral(", "));
  };
  const auto ends = [](const char *a, const char *b) {
    QStringList out;
    for (const char *kind : {"QPushButton", "QToolButton"})
      for (const char *pos : {a, b})
        out << QStringLiteral("%1[tmSegment=\"%2\"]").arg(QLatin1String(kind), QLatin1String(pos));
    return out.join(QStringLiteral(", "));
  };
  rule(QStringLiteral("%1 { background: transparent; color: %2; border: 1px solid %3; border-radius: 0;"
                      " padding: 6px 14px; font-weight: 400; }")
           .arg(segments(""), css(p.textPrimary), css(p.divider)));
  // Neighbours share one line between them.
  rule(QStringLiteral("%1 { border-left: none; }").arg(ends("middle", "last")));
  rule(QStringLiteral("%1 { border-top-left-radius: 16px; border-bottom-left-radius: 16px; }")
           .arg(ends("first", "only")));
  rule(QStringLiteral("%1 { border-top-right-radius: 16px; border-bottom-right-radius: 16px; }")
           .arg(ends("last", "only")));
  rule(QStringLiteral("%1 { background: %2; }").arg(segments(":hover"), css(p.textPrimary, 0.06)));
  rule(QStringLiteral("%1 { background: %2; font-weight: 600; }")
           .arg(segments(":checked"), css(p.accent, 0.22)));
  rule(QStringLiteral("%1 { color: %2; }").arg(segments(":disabled"), css(p.textSecondary)));
  // The keyboard on a segment: the accent frame of every other control, not the style's box.
  rule(QStringLiteral("%1 { border: 1px solid %2; }").arg(segments(":focus"), css(p.accent)));

  // Tool buttons: a glyph on no ground; the focus shows as a tint, not the style's frame.
  rule(QStringLiteral(
           "QToolButton { background: transparent; border: 1px solid transparent; border-radius: 8px;"
           " padding: 4px; color: %1; }")
           .arg(css(p.textPrimary)));
  rule(QStringLiteral("QToolButton:hover { background: %1; }").arg(css(p.textPrimary, 0.08)));
  rule(QStringLiteral("QToolButton:focus { background: %1; border-color: %2; }")
           .arg(css(p.accent, 0.14), css(p.accent, 0.6)));
  rule(QStringLiteral("QToolButton:disabled { color: %1; }").arg(css(p.textSecondary)));
  rule(QStringLiteral("QToolButton[tmButton=\"text\"] { color: %1; font-weight: 600; padding: 4px 8px; }")
           .arg(css(p.accent)));
  rule(QStringLiteral(
           "QToolButton[tmButton=\"dangerText\"] { color: %1; font-weight: 600; padding: 4px 8px; }")
           .arg(css(p.danger)));
  rule(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
  // A filled glyph button is round (the send button: 40 across).
  rule(QStringLiteral("QToolButton[tmButton=\"filled\"] { background: %1; border-radius: 20px; }")
           .arg(css(p.accent)));
  rule(QStringLiteral("QToolButton[tmButton=\"filled\"]:hover { background: %1; }")
           .arg(cssColor(QColor::fromRgba(p.accent).lighter(112))));

  // Inputs.
  rule(QStringLiteral("QLineEdit, QPlainTextEdit, QTextEdit { background: %1; color: %2; border: 1px solid"
                      " transparent; border-radius: 8px; padding: 6px 10px; selection-background-color: %3;"
                      " selection-color: %4; }")
           .arg(css(p.field), css(p.textPrimary), css(p.accent), css(p.onAccent)));
  rule(QStringLiteral("QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus { border-color: %1; }")
           .arg(css(p.accent)));
  rule(QStringLiteral("QLineEdit:disabled { color: %1; }").arg(css(p.textSecondary)));
  // Hidden text shows one bullet a character, the same in every password and PIN field.
  rule(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
  // A PIN: large spaced bullets centred on the field colour, no frame line.
  rule(QStringLiteral(
      "QLineEdit[tmField=\"pin\"] { font-size: 24px; letter-spacing: 8px; border: 1px solid"
      " transparent; border-radius: 12px; padding: 8px 12px; lineedit-password-character: 8226; }"));
  rule(QStringLiteral("QLineEdit[tmField=\"pin\"]:focus { border-color: %1; }").arg(css(p.accent, 0.6)));
  rule(QStringLiteral("QLineEdit[tmField=\"code\"] { font-family: %1; font-size: 16pt; font-weight: 700;"
                      " letter-spacing: 4px; }")
           .arg(kMonoFamilies));

  // Drop-downs like the inputs; their list opens in a window of its own, on the surface colour.
  rule(QStringLiteral("QComboBox { color: %1; background: %2; border: 1px solid %3; border-radius: 8px;"
                      " padding: 6px 10px; }")
           .arg(css(p.textPrimary), css(p.field), css(p.divider)));
  rule(QStringLiteral("QComboBox:focus { border-color: %1; }").arg(css(p.accent)));
  // No button of the platform style at the end: the kit's drop-down draws its arrow on the field.
  rule(QStringLiteral("QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right;"
                      " width: 18px; border: none; background: transparent; }"));
  rule(QStringLiteral("QComboBox:disabled { color: %1; }").arg(css(p.textSecondary)));
  rule(QStringLiteral("QComboBox QAbstractItemView { color: %1; background: %2; border: 1px solid %3;"
                      " selection-background-color: %4; selection-color: %1; outline: none; }")
           .arg(css(p.textPrimary), css(p.surface), css(p.divider), css(p.accent, 0.25)));
  // Sliders: the track in the control edge's colour, filled with the accent up to a round handle.
  rule(QStringLiteral("QSlider::groove:horizontal { height: 4px; border-radius: 2px; background: %1; }")
           .arg(css(p.divider)));
  rule(QStringLiteral("QSlider::sub-page:horizontal { height: 4px; border-radius: 2px; background: %1; }")
           .arg(css(p.accent)));
  rule(QStringLiteral("QSlider::handle:horizontal { width: 16px; height: 16px; margin: -6px 0;"
                      " border-radius: 8px; background: %1; border: 2px solid %2; }")
           .arg(css(p.accent), css(p.surface)));
  rule(QStringLiteral("QSlider::handle:horizontal:focus { border-color: %1; }").arg(css(p.textPrimary)));
  rule(QStringLiteral("QSlider::sub-page:horizontal:disabled, QSlider::handle:horizontal:disabled"
                      " { background: %1; }")
           .arg(css(p.textSecondary)));

  // An input inside a field-coloured holder of its own.
  rule(QStringLiteral(
      "QLineEdit[tmSurface=\"clear\"], QPlainTextEdit[tmSurface=\"clear\"],"
      " QTextEdit[tmSurface=\"clear\"] { background: transparent; border: none; padding: 0; }"));

  rule(QStringLiteral(
           "QLineEdit[tmSurface=\"inset\"], QPlainTextEdit[tmSurface=\"inset\"],"
           " QTextEdit[tmSurface=\"inset\"] { background: transparent; border: none; padding: %1px %2px; }")
           .arg(kInsetPadding.height())
           .arg(kInsetPadding.width()));

  // Scroll areas and scroll bars: thin, no arrows, no track of their own.
  rule(QStringLiteral("QScrollArea { background: transparent; border: none; }"));
  rule(QStringLiteral("QScrollArea > QWidget > QWidget[tmSurface=\"clear\"] { background: transparent; }"));
  rule(QStringLiteral("QAbstractScrollArea::corner { background: transparent; }"));
  for (const char *o : {"vertical", "horizontal"}) {
    const bool v = QLatin1String(o) == QLatin1String("vertical");
    rule(QStringLiteral("QScrollBar:%1 { background: transparent; border: none; margin: 0; %2: 10px; }")
             .arg(QLatin1String(o), v ? QStringLiteral("width") : QStringLiteral("height")));
    rule(
        QStringLiteral("QScrollBar::handle:%1 { background: %2; border-radius: 3px; margin: 2px; %3: 32px; }")
            .arg(QLatin1String(o), css(p.textSecondary, 0.45),
                 v ? QStringLiteral("min-height") : QStringLiteral("min-width")));
    rule(QStringLiteral("QScrollBar::handle:%1:hover { background: %2; }")
             .arg(QLatin1String(o), css(p.textSecondary, 0.7)));
    rule(QStringLiteral("QScrollBar::add-line:%1, QScrollBar::sub-line:%1 { border: none; background: none;"
                        " width: 0; height: 0; }")
             .arg(QLatin1String(o)));
    rule(QStringLiteral("QScrollBar::add-page:%1, QScrollBar::sub-page:%1 { background: none; }")
             .arg(QLatin1String(o)));
  }

  // A linear progress bar: the accent on a divider track.
  rule(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 2px; }")
           .arg(css(p.divider)));
  rule(QStringLiteral("QProgressBar::chunk { background: %1; border-radius: 2px; }").arg(css(p.accent)));

  // Menus and tool tips.
  rule(QStringLiteral("QMenu { background: %1; color: %2; border: 1px solid %3; padding: 4px; }")
           .arg(css(p.surface), css(p.textPrimary), css(p.divider)));
  rule(QStringLiteral("QMenu::item { padding: 8px 20px 8px 12px; border-radius: 6px; }"));
  rule(QStringLiteral("QMenu::item:selected { background: %1; }").arg(css(p.accent, 0.18)));
  rule(QStringLiteral("QMenu::item:disabled { color: %1; }").arg(css(p.textSecondary)));
  rule(QStringLiteral("QMenu::separator { height: 1px; background: %1; margin: 4px 8px; }")
           .arg(css(p.divider)));
  rule(QStringLiteral("QToolTip { background: %1; color: %2; border: 1px solid %3; padding: 4px; }")
           .arg(css(p.surface), css(p.textPrimary), css(p.divider)));
  // The message bar: the page's colours the other way round, or text on a filled (danger) bar;
  // its action in the accent.
  rule(QStringLiteral("QLabel[tmBar=\"inverse\"] { color: %1; }").arg(css(p.background)));
  rule(QStringLiteral("QLabel[tmBar=\"filled\"] { color: %1; }").arg(css(p.onAccent)));
  rule(QStringLiteral("QPushButton[tmBar=\"action\"] { color: %1; background: transparent; border: none;"
                      " font-weight: 700; padding: 0 4px; min-height: 0; }")
           .arg(css(p.highContrast ? p.background : p.accent)));
  // A tone named on a button wins over its kind's colour.
  for (const auto &t : tones)
    rule(QStringLiteral("QPushButton[tmTone=\"%1\"], QToolButton[tmTone=\"%1\"] { color: %2; }")
             .arg(QLatin1String(t.name), t.color));
  if (p.highContrast) {
    // What has the keyboard is framed two pixels wide, in the text colour, on every control;
    // fields and cards keep a visible edge without it.
    rule(QStringLiteral("QPushButton:focus, QToolButton:focus, QLineEdit:focus, QPlainTextEdit:focus,"
                        " QTextEdit:focus, QComboBox:focus { border: 2px solid %1; }")
             .arg(css(p.textPrimary)));
    rule(QStringLiteral("QLineEdit, QPlainTextEdit, QTextEdit, QComboBox { border: 1px solid %1; }")
             .arg(css(p.divider)));
  }
  return s;
}

void applyKitStyle(const TmPalette &palette) {
  TmColors::setActive(palette);
  auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
  if (!app)
    return;
  const QPalette qt = buildTmTheme(palette).palette;
  QApplication::setPalette(qt);
  // The platform style draws a check box's outline in the window colour made darker, which all
  // but vanishes on a dark page: check boxes base it on the secondary text colour instead.
  QPalette checkBoxes = qt;
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    checkBoxes.setColor(group, QPalette::Window, QColor::fromRgba(palette.textSecondary));
  QApplication::setPalette(checkBoxes, "QCheckBox");
  // Replacing the application sheet polishes every widget again, in every window.
  app->setStyleSheet(kitStyleSheet(palette));
  // Widgets that paint themselves read the palette in force at paint time.
  const auto all = QApplication::allWidgets();
  for (QWidget *w : all)
    w->update();
}

} // namespace tallowmark
