// The kit's style roles. Screens name a role (a step of the type scale, a tone, a button kind, a
// surface); the one application style sheet, made from the palette in force, maps each role to its
// colours and sizes. Switching the palette replaces that sheet, which restyles every widget that
// exists at once: nothing is built again.
#pragma once

#include "Palette.h"

#include "ui/Style.h"

#include <QFont>
#include <QMargins>
#include <QSize>
#include <QString>

class QAbstractButton;
class QFrame;
class QLabel;
class QPainter;
class QRectF;
class QPushButton;
class QScrollArea;
class QWidget;

namespace tallowmark {

// The type scale.
enum class TextRole {
  display,    // a large figure
  headline,   // a screen's own title
  title,      // a pane's title
  heading,    // an empty state's or a sheet's title
  subheading, // a card's title
  lead,       // a line under a title
  bodyStrong, // a row's title
  body,       // running text
  caption,    // hints, timestamps, secondary lines
  overline,   // section captions (upper case, spaced)
  badge,      // the text of a small pill
  mono,       // keys, addresses, codes
  code,       // a value shown on its own in monospace
};

// The type scale of the conversation screens, which paint most of their text themselves.
enum class ChatText {
  message,   // a message's text; it grows with the user's message size
  composer,  // what is being typed
  linkTitle, // a link preview's title
  sender,    // the sender's name over a message
  linkBody,  // a link preview's description, a chip in a bubble
  meta,      // a message's time and note, a link's address
  day,       // the day between messages
};

// The colour a text or a glyph takes from the palette in force.
enum class Tone { primary, secondary, accent, danger, online, warning, onAccent };

enum class ButtonKind {
  filled,     // the screen's main action
  tonal,      // a secondary action with a frame
  text,       // an action in accent-coloured text
  danger,     // a destructive action, filled
  dangerText, // a destructive action in a list or a menu, text only
  icon,       // a glyph only
  choice,     // one of several equal options, its label in monospace (a code to pick)
  row,        // a full-width row of a list of choices: glyph and label at its start
};

// How a single-line input shows what is typed.
enum class FieldRole {
  standard, // the kit's filled input
  pin,      // the digits of a PIN: large, spaced, centred on the field colour
  code,     // a short code: monospace, bold, spaced
};

enum class SurfaceRole {
  page,         // the page ground
  card,         // a raised card with rounded corners
  pane,         // a list or a side pane: surface colour, square
  field,        // a filled input
  bar,          // a header bar: page ground with a divider below
  banner,       // an inset note in the field colour
  warningStrip, // a full-width strip tinted with the warning colour
  clear,        // no ground of its own
  scrim,        // the shade over a window under a drawer or a sheet
  inset,        // an input in a field-coloured holder of its own: no ground, inner padding
};

// The inner padding of an inset input: horizontal, vertical.
inline constexpr QSize kInsetPadding{14, 8};
// Around a field that stands in a list pane (its search field): the pane's padding.
inline constexpr QMargins kPaneFieldMargins{12, 8, 12, 8};

// Sets a property that the kit's style sheet reads (a role of the kit's own widgets) and
// restyles the widget when it changed.
void setStyleProperty(QWidget *w, const char *name, const char *value);
void setTextRole(QWidget *w, TextRole role, Tone tone = Tone::primary);
void setTone(QWidget *w, Tone tone);
void setButtonKind(QAbstractButton *b, ButtonKind kind);
void setSurface(QWidget *w, SurfaceRole surface);
// A small pill: badge text in the tone, on the tone at low alpha, rounded.
void setPill(QLabel *label, Tone tone);
void setFieldRole(QWidget *field, FieldRole role);
// Marks a choice button as the confirmed one: a thicker frame in the success colour.
void setChoiceConfirmed(QAbstractButton *b, bool confirmed);

// One segment of a row of exclusive choices: the row is framed once, its ends rounded, the
// checked segment tinted.
void setSegment(QAbstractButton *b, bool first, bool last);

// A push button of that kind.
QPushButton *makeButton(const QString &text, ButtonKind kind, QWidget *parent = nullptr);
// A one-pixel line in the divider colour.
QFrame *makeSeparator(Qt::Orientation orientation = Qt::Horizontal, QWidget *parent = nullptr);

// Draws the focus ring on a frame around a field while the field has the keyboard (a field and
// its button in one frame).
void showFocusOf(QWidget *field, QWidget *frame);

// Keeps a widget between that many lines of its own text high, measured in the font it is
// finally drawn in (the kit's sheet and the screen's text size decide it, after construction).
void setLineBounds(QWidget *w, int minLines, int maxLines);

// A vertically scrolling area without a frame or a ground of its own, holding content.
QScrollArea *makeScrollArea(QWidget *content, QWidget *parent = nullptr);
// A scrolling area is no stop of the Tab chain: the keyboard goes to the controls inside it,
// which it scrolls into view as they take the focus.
void setScrollsWithFocus(QScrollArea *scroll);

// The ring around what has the keyboard, for widgets that paint themselves.
void paintFocusRing(QPainter &p, const QRectF &box, double radius);

// The colour of a tone in the palette in force, for widgets that paint themselves.
QColor toneColor(Tone tone);
// The shade that sets a block inside a bubble or a card apart from the ground under it.
QColor insetShade();
// The ground and the marks of what must look the same in either palette (a code to scan, a
// signature on paper).
QColor paperColor();
QColor paperInkColor();
// The point size and weight of a step of the type scale, for widgets that paint themselves.
double textRoleSize(TextRole role);
int textRoleWeight(TextRole role);
// The font of a step of the type scale on top of base (its family and style).
QFont roleFont(TextRole role, const QFont &base = QFont());

// The font of a step of the conversations' type scale; only message text is scaled by
// messageScale (the user's message size).
QFont chatTextFont(ChatText role, double messageScale = 1.0);

// The application style sheet for a palette.
QString kitStyleSheet(const TmPalette &palette);
// Makes the palette in force this one: the colour accessors, the Qt palette and the application
// style sheet all change, and every widget is repainted.
void applyKitStyle(const TmPalette &palette);

} // namespace tallowmark
