
#include "ui/Palette.h"
#include "ui/Theme.h"

#include <QLabel>
#include <gtest/gtest.h>

using namespace tallowmark;

extern QColor g_backgroundBeforeFirstFrame;
extern QColor g_surfaceBeforeFirstFrame;

namespace {

struct ActivePaletteGuard {
  Brightness saved = TmColors::active().brightness;
  ~ActivePaletteGuard() { TmColors::setActive(TmPalette::of(saved)); }
};

TEST(ShellPalette, DarkBeforeTheFirstFrame) {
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
    EXPECT_EQ(TmColors::accent().rgba(), 0xFF2C6BEDu);
  }
}

// Every field of both palettes, through the accessors where there is one.
TEST(ShellPalette, EveryColourOfBothPalettes) {
  ActivePaletteGuard guard;
  struct Case {
    const char *field;
    QRgb TmPalette::*member;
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
  TmColors::setActive(TmPalette::dark());
  const TmTheme light = buildTmTheme(Brightness::light);
  EXPECT_EQ(light.pageBackground.rgba(), 0xFFF4F5F7u);
  EXPECT_EQ(light.palette.color(QPalette::Window).rgba(), 0xFFF4F5F7u);
  EXPECT_EQ(light.surface.rgba(), 0xFFFFFFFFu);
  EXPECT_EQ(light.error.rgba(), 0xFFD92D20u);
  EXPECT_EQ(light.primary.rgba(), 0xFF2C6BEDu);
  EXPECT_EQ(light.appBar.background.rgba(), 0xFFF4F5F7u);
  EXPECT_EQ(light.navigationBar.height, 64);
  EXPECT_EQ(light.navigationBar.indicator.alpha(), qRound(0.22 * 255));
  EXPECT_EQ(light.navigationBar.selectedWeight, 600);
  EXPECT_EQ(light.divider.rgba(), 0xFFDADDE2u);

  TmColors::setActive(TmPalette::light());
  const TmTheme dark = buildTmTheme(Brightness::dark);
  EXPECT_EQ(dark.pageBackground.rgba(), 0xFF0E0F12u);
  EXPECT_EQ(dark.drawerBackground.rgba(), 0xFF1A1C20u);
  EXPECT_EQ(dark.listTileText.rgba(), 0xFFF2F3F5u);
}

TEST(ShellPalette, MonoStyleTakesTheColourInForceWhenCalled) {
  ActivePaletteGuard guard;
  TmColors::setActive(TmPalette::light());
  EXPECT_EQ(monoStyle(13).color.rgba(), 0xFF1A1C20u);
  TmColors::setActive(TmPalette::dark());
  const TextStyle s = monoStyle(13);
  EXPECT_EQ(s.color.rgba(), 0xFFF2F3F5u);
  EXPECT_EQ(s.font.pointSizeF(), 13.0);
  EXPECT_EQ(s.font.families(),
            QStringList({"monospace", "SF Mono", "Menlo", "Consolas", "Roboto Mono", "monospace"}));
  EXPECT_EQ(monoStyle(11, QColor(Qt::red), QFont::Bold).color, QColor(Qt::red));
  EXPECT_EQ(monoStyle(11, QColor(Qt::red), QFont::Bold).font.weight(), QFont::Bold);
}

TEST(ShellPalette, RebuildReachesEveryWidgetDepthFirst) {
  QWidget root;
  auto *a = new QWidget(&root);
  auto *b = new QWidget(a);
  auto *c = new QWidget(&root);
  QStringList order;
  onThemeRebuild(&root, [&] { order << "root"; });
  onThemeRebuild(a, [&] { order << "a"; });
  onThemeRebuild(b, [&] { order << "b"; });
  onThemeRebuild(c, [&] { order << "c"; });
  order.clear();
  repaintWholeTree(&root);
  EXPECT_EQ(order, QStringList({"root", "a", "b", "c"}));
}

} // namespace
