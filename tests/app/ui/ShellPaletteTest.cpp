
/*
 * Holds the palettes to fixed colour values and checks the ways they are read: straight from the
 * palette, through the accessors of TmColors, through the built theme and through the monospace
 * text style. The accessors answer from one palette in force for the whole process, so the tests
 * that switch it hold a guard that sets it back at the end. The last part computes contrast ratios
 * from the palettes' own fields and needs no palette in force.
 */
#include "ui/Palette.h"
#include "ui/Theme.h"

#include <QLabel>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace tallowmark;

// These two declarations stand outside the unnamed namespace, because inside it they would name
// variables private to this file and not the shared ones.
extern QColor g_backgroundBeforeFirstFrame;
extern QColor g_surfaceBeforeFirstFrame;

namespace {

// Puts the palette back when the test's scope ends, also after a failed assertion has returned
// early. It remembers the brightness alone and restores TmPalette::of that brightness. The guard
// has to be created before the first setActive, or it would save the changed state.
struct ActivePaletteGuard {
  Brightness saved = TmColors::active().brightness;
  ~ActivePaletteGuard() { TmColors::setActive(TmPalette::of(saved)); }
};

TEST(ShellPalette, DarkBeforeTheFirstFrame) {
  // The QColor constructor with three channels sets full opacity, so these equal the dark
  // palette's 0xFF0E0F12 and, below, 0xFF1A1C20.
  EXPECT_EQ(g_backgroundBeforeFirstFrame, QColor(0x0E, 0x0F, 0x12));
  EXPECT_EQ(g_surfaceBeforeFirstFrame, QColor(0x1A, 0x1C, 0x20));
}

TEST(ShellPalette, AccessorsFollowThePaletteInForce) {
  ActivePaletteGuard guard;
  struct Case {
    Brightness b;
    QRgb background, surface, danger, online, warning, textPrimary;
  };
  const Case cases[] = {
      {Brightness::light, 0xFFF4F5F7, 0xFFFFFFFF, 0xFFD92D20, 0xFF1E9E4A, 0xFFB7791F, 0xFF1A1C20},
      {Brightness::dark, 0xFF0E0F12, 0xFF1A1C20, 0xFFFF453A, 0xFF34C759, 0xFFFF9F0A, 0xFFF2F3F5},
  };
  for (const Case &c : cases) {
    TmColors::setActive(TmPalette::of(c.b));
    EXPECT_EQ(TmColors::background().rgba(), c.background);
    EXPECT_EQ(TmColors::surface().rgba(), c.surface);
    EXPECT_EQ(TmColors::danger().rgba(), c.danger);
    EXPECT_EQ(TmColors::online().rgba(), c.online);
    EXPECT_EQ(TmColors::warning().rgba(), c.warning);
    EXPECT_EQ(TmColors::textPrimary().rgba(), c.textPrimary);
    // The accent is the same in both palettes, so it is one literal here and not a column of the
    // table.
    EXPECT_EQ(TmColors::accent().rgba(), 0xFF2C6BEDu);
  }
}

// Every field of both palettes, through the accessors where there is one.
TEST(ShellPalette, EveryColourOfBothPalettes) {
  ActivePaletteGuard guard;
  struct Case {
    const char *field;
    // A pointer to the field lets one loop read the same colour from either palette, as in
    // TmPalette::light().*c.member.
    QRgb TmPalette::*member;
    // Null in the rows for accent and bubbleOut, which are compared by field alone.
    QColor (*accessor)();
    QRgb light, dark;
  };
  const Case cases[] = {
      {"accent", &TmPalette::accent, nullptr, 0xFF2C6BED, 0xFF2C6BED},
      {"background", &TmPalette::background, &TmColors::background, 0xFFF4F5F7, 0xFF0E0F12},
      {"surface", &TmPalette::surface, &TmColors::surface, 0xFFFFFFFF, 0xFF1A1C20},
      {"bubbleIn", &TmPalette::bubbleIn, &TmColors::bubbleIn, 0xFFE6E8EC, 0xFF2A2C31},
      {"bubbleOut", &TmPalette::bubbleOut, nullptr, 0xFF2C6BED, 0xFF2C6BED},
      {"field", &TmPalette::field, &TmColors::field, 0xFFECEEF1, 0xFF26282D},
      {"textPrimary", &TmPalette::textPrimary, &TmColors::textPrimary, 0xFF1A1C20, 0xFFF2F3F5},
      {"textSecondary", &TmPalette::textSecondary, &TmColors::textSecondary, 0xFF5E6672, 0xFF9EA2AB},
      {"divider", &TmPalette::divider, &TmColors::divider, 0xFFDADDE2, 0xFF2A2C31},
      {"danger", &TmPalette::danger, &TmColors::danger, 0xFFD92D20, 0xFFFF453A},
      {"online", &TmPalette::online, &TmColors::online, 0xFF1E9E4A, 0xFF34C759},
      {"warning", &TmPalette::warning, &TmColors::warning, 0xFFB7791F, 0xFFFF9F0A},
  };
  EXPECT_EQ(TmPalette::light().brightness, Brightness::light);
  EXPECT_EQ(TmPalette::dark().brightness, Brightness::dark);
  for (const Case &c : cases) {
    // Fields are read from the palette object itself, so these two checks do not depend on which
    // palette is in force; the accessor checks below do and switch it first.
    EXPECT_EQ(TmPalette::light().*c.member, c.light) << c.field;
    EXPECT_EQ(TmPalette::dark().*c.member, c.dark) << c.field;
    if (!c.accessor)
      continue;
    TmColors::setActive(TmPalette::light());
    EXPECT_EQ(c.accessor().rgba(), c.light) << c.field;
    TmColors::setActive(TmPalette::dark());
    EXPECT_EQ(c.accessor().rgba(), c.dark) << c.field;
  }
}

TEST(ShellPalette, ThemeIsBuiltFromItsOwnBrightnessNotThePaletteInForce) {
  ActivePaletteGuard guard;
  // The opposite palette is put in force on purpose. A theme that took its colours from TmColors
  // would get 0xFF0E0F12 for the window here instead of 0xFFF4F5F7.
  TmColors::setActive(TmPalette::dark());
  // The palette is copied out of the theme, which is a temporary and gone at the end of the
  // statement.
  const QPalette light = buildTmTheme(Brightness::light).palette;
  EXPECT_EQ(light.color(QPalette::Window).rgba(), 0xFFF4F5F7u);
  EXPECT_EQ(light.color(QPalette::Base).rgba(), 0xFFFFFFFFu);
  EXPECT_EQ(light.color(QPalette::BrightText).rgba(), 0xFFD92D20u);
  EXPECT_EQ(light.color(QPalette::Highlight).rgba(), 0xFF2C6BEDu);
  EXPECT_EQ(light.color(QPalette::Mid).rgba(), 0xFFDADDE2u);

  TmColors::setActive(TmPalette::light());
  const QPalette dark = buildTmTheme(Brightness::dark).palette;
  EXPECT_EQ(dark.color(QPalette::Window).rgba(), 0xFF0E0F12u);
  EXPECT_EQ(dark.color(QPalette::Base).rgba(), 0xFF1A1C20u);
  EXPECT_EQ(dark.color(QPalette::Text).rgba(), 0xFFF2F3F5u);
}

TEST(ShellPalette, MonoStyleTakesTheColourInForceWhenCalled) {
  ActivePaletteGuard guard;
  TmColors::setActive(TmPalette::light());
  EXPECT_EQ(monoStyle(13).color.rgba(), 0xFF1A1C20u);
  // The colour is looked up at the call, so after a switch monoStyle has to be called again to get
  // the new ink.
  TmColors::setActive(TmPalette::dark());
  const TextStyle s = monoStyle(13);
  EXPECT_EQ(s.color.rgba(), 0xFFF2F3F5u);
  EXPECT_EQ(s.font.pointSizeF(), 13.0);
  // Qt tries the families in this order until one is installed, so the order is part of what is
  // checked.
  EXPECT_EQ(s.font.families(),
            QStringList({"monospace", "SF Mono", "Menlo", "Consolas", "Roboto Mono", "monospace"}));
  // A colour given by the caller wins over the palette in force, which is the dark one at this
  // point.
  EXPECT_EQ(monoStyle(11, QColor(Qt::red), QFont::Bold).color, QColor(Qt::red));
  EXPECT_EQ(monoStyle(11, QColor(Qt::red), QFont::Bold).font.weight(), QFont::Bold);
}

} // namespace

namespace {

// The contrast ratio of two opaque colours, as the accessibility guidelines define it.
double contrast(QRgb a, QRgb b) {
  const auto luminance = [](QRgb c) {
    // Turns a channel of 0 to 255 into linear light: small values are divided, the others go
    // through the power curve. The three weights below add up to 1, so black has luminance 0 and
    // white 1.
    const auto channel = [](int v) {
      const double s = v / 255.0;
      return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
  };
  const double la = luminance(a), lb = luminance(b);
  // The brighter colour goes on top, so the order of the arguments does not matter and the ratio
  // is at least 1. Black on white gives 1.05 / 0.05 = 21. The added 0.05 also keeps the divisor
  // above zero.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Every text and control colour against every ground it is drawn on: the high-contrast palettes
// at 7:1 (AAA) for all of them; the standard ones at 4.5:1 (AA) for running text and for text
// on a filled button.
TEST(ShellPalette, TextAndControlsStandOutFromTheirGround) {
  struct Pair {
    const char *what;
    QRgb TmPalette::*fg;
    QRgb TmPalette::*bg;
    // False marks a pair that is held to the limit in the high-contrast palettes alone; the
    // standard ones skip it.
    bool inStandard;
  };
  const Pair pairs[] = {
      {"text on the page", &TmPalette::textPrimary, &TmPalette::background, true},
      {"text on a pane", &TmPalette::textPrimary, &TmPalette::surface, true},
      {"text in a field", &TmPalette::textPrimary, &TmPalette::field, true},
      {"text in a bubble", &TmPalette::textPrimary, &TmPalette::bubbleIn, true},
      {"secondary text on the page", &TmPalette::textSecondary, &TmPalette::background, true},
      {"secondary text on a pane", &TmPalette::textSecondary, &TmPalette::surface, true},
      {"secondary text in a field", &TmPalette::textSecondary, &TmPalette::field, true},
      {"secondary text in a bubble", &TmPalette::textSecondary, &TmPalette::bubbleIn, true},
      {"text on the accent", &TmPalette::onAccent, &TmPalette::accent, true},
      {"text in an own bubble", &TmPalette::onAccent, &TmPalette::bubbleOut, true},
      {"text on danger", &TmPalette::onAccent, &TmPalette::danger, false},
      {"accent on the page", &TmPalette::accent, &TmPalette::background, false},
      {"accent on a pane", &TmPalette::accent, &TmPalette::surface, false},
      {"accent in a field", &TmPalette::accent, &TmPalette::field, false},
      {"a link on the page", &TmPalette::link, &TmPalette::background, true},
      {"a link in a bubble", &TmPalette::link, &TmPalette::bubbleIn, true},
      {"danger on the page", &TmPalette::danger, &TmPalette::background, false},
      {"danger on a pane", &TmPalette::danger, &TmPalette::surface, false},
      {"online on a pane", &TmPalette::online, &TmPalette::surface, false},
      {"warning on a pane", &TmPalette::warning, &TmPalette::surface, false},
      {"a control's edge on a pane", &TmPalette::divider, &TmPalette::surface, false},
      {"a control's edge on the page", &TmPalette::divider, &TmPalette::background, false},
  };
  struct Palette {
    const char *name;
    // A reference, so the table reads the palettes themselves without copying them.
    const TmPalette &palette;
    double least;
  };
  const Palette palettes[] = {{"light", TmPalette::light(), 4.5},
                              {"dark", TmPalette::dark(), 4.5},
                              {"high-contrast light", TmPalette::highContrastLight(), 7.0},
                              {"high-contrast dark", TmPalette::highContrastDark(), 7.0}};
  for (const Palette &p : palettes) {
    // Ties the table to the palettes: the flag must be set exactly where 7:1 is asked for, because
    // the loop below uses it to decide which pairs to skip.
    EXPECT_EQ(p.palette.highContrast, p.least >= 7.0) << p.name;
    for (const Pair &pair : pairs) {
      if (!p.palette.highContrast && !pair.inStandard)
        continue;
      EXPECT_GE(contrast(p.palette.*pair.fg, p.palette.*pair.bg), p.least) << p.name << ": " << pair.what;
    }
  }
  // Addresses are compared, not colours: of() has to hand out the same palette objects as the
  // named functions. Leaving out the second argument gives the standard contrast.
  EXPECT_EQ(&TmPalette::of(Brightness::light, true), &TmPalette::highContrastLight());
  EXPECT_EQ(&TmPalette::of(Brightness::dark, true), &TmPalette::highContrastDark());
  EXPECT_EQ(&TmPalette::of(Brightness::dark), &TmPalette::dark());
}

} // namespace
