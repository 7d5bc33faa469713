#include "Style.h"

#include "Palette.h"
#include "Theme.h"
#include "TypeScale.h"

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QLatin1String>
#include <QPalette>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace tallowmark {

namespace {

using typescale::kScale;
using typescale::Step;

const QString kMonoFamilies =
    QStringLiteral("\"monospace\", \"SF Mono\", \"Menlo\", \"Consolas\", \"Roboto Mono\"");

QString css(QRgb v) {
  return cssColor(QColor::fromRgba(v));
}
QString css(QRgb v, double alpha) {
  return cssColor(withAlpha(QColor::fromRgba(v), alpha));
}

} // namespace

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
