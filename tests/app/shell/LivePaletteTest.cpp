// A palette switch with the window open: every section, a pushed page, the signing page, sheets
// and dialogs take the new palette's grounds and text colours at once, without being built again.
#include "MainShellTestSupport.h"

#include "../update/FakeUpdateController.h"

#include "fill/FillEncoding.h"
#include "fill/ui/FillSheet.h"
#include "shell/Section.h"
#include "signin/ui/DocumentSigningExperimentPage.h"
#include "ui/Page.h"
#include "ui/Palette.h"
#include "ui/widgets/EmptyState.h"
#include "update/ui/UpdateDialogView.h"

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QPushButton>

using namespace shelltest;
using namespace tallowmark;

namespace {

bool near(QRgb a, QRgb b, int tolerance = 6) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

int distance(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

class LivePalette : public ShellFixture {
protected:
  // Switches to the other palette; the 200 ms fade shows the old look on purpose, so it is taken
  // away to see what lies under it.
  const TmPalette &toggle() {
    const bool light = TmColors::active().brightness == Brightness::light;
    frame->restyle(light ? ThemeMode::dark : ThemeMode::light);
    for (auto *fade : frame->findChildren<QWidget *>(QStringLiteral("themeFade")))
      fade->hide();
    return TmColors::active();
  }
  // The window as the user sees it (a sheet is a window of its own).
  static QImage shot(QWidget *window) { return window->grab().toImage(); }
  static QRgb at(const QImage &img, QWidget *window, QWidget *w, QPoint p) {
    return img.pixel(w->mapTo(window, p));
  }
  // The colour of a label's text: of its pixels, the one farthest from the ground around it.
  static QRgb inkOf(const QImage &img, QWidget *window, QWidget *label, QRgb ground) {
    const QRect r(label->mapTo(window, QPoint(0, 0)), label->size());
    QRgb best = ground;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        if (distance(img.pixel(x, y), ground) > distance(best, ground))
          best = img.pixel(x, y);
    return best;
  }
  // The widgets of the window, leaving out the fade that a switch lays over it.
  int widgetCount() const {
    int n = 0;
    for (QWidget *w : frame->findChildren<QWidget *>())
      n += w->objectName() != QLatin1String("themeFade");
    return n;
  }
  static QWidget *shownWindow(const char *name) {
    for (QWidget *w : QApplication::topLevelWidgets())
      if (w->objectName() == QLatin1String(name) && w->isVisible())
        return w;
    return nullptr;
  }
  QLabel *visibleLabel(const char *name) const {
    for (auto *l : frame->findChildren<QLabel *>(QString::fromLatin1(name)))
      if (l->isVisible())
        return l;
    return nullptr;
  }
};

TEST_F(LivePalette, EverySectionPageAndSheetTakesTheNewPaletteAtOnce) {
  open();
  ASSERT_EQ(TmColors::active().brightness, Brightness::light);
  struct Case {
    Section section;
    const char *card;       // a visible card on the surface colour, or null
    const char *cardText;   // a visible label in the primary text colour on that card, or null
    const char *emptyTitle; // a visible empty state's title, or null
  };
  const Case cases[] = {
      {Section::dashboard, "cardMessages", nullptr, "emptyStateTitle"},
      {Section::message, nullptr, nullptr, "emptyStateTitle"},
      {Section::auth, nullptr, nullptr, "emptyStateTitle"},
      {Section::sign, nullptr, nullptr, "emptyStateTitle"},
      {Section::passwords, nullptr, nullptr, nullptr},
      {Section::peers, "thisPeerCard", nullptr, nullptr},
      {Section::settings, "settingsCard", "rowTitle", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(sectionLabel(c.section).toStdString());
    shell->go(c.section);
    runFor(1);
    auto *rail = find("rail");
    ASSERT_NE(rail, nullptr);
    const int built = widgetCount();
    const TmPalette &p = toggle();
    // Nothing is built again.
    EXPECT_EQ(widgetCount(), built) << "the switch made new widgets";
    const QImage img = shot(frame.get());
    EXPECT_TRUE(near(at(img, frame.get(), rail, QPoint(3, rail->height() - 3)), p.background)) << "rail";
    QWidget *header = nullptr;
    for (auto *h : frame->findChildren<QWidget *>(QStringLiteral("paneHeader")))
      if (h->isVisible())
        header = h;
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(near(at(img, frame.get(), header, QPoint(header->width() / 2, 2)), p.background))
        << "pane header";
    if (c.section == Section::message) {
      // The list pane's ground under its empty state.
      auto *list = visibleLabel("emptyStateTitle")->parentWidget();
      EXPECT_TRUE(near(at(img, frame.get(), list, QPoint(2, 2)), p.surface) ||
                  near(at(img, frame.get(), list, QPoint(2, 2)), p.background));
    }
    if (c.card) {
      // The first visible card, holding the label when one is named.
      QWidget *card = nullptr;
      QLabel *text = nullptr;
      for (auto *w : frame->findChildren<QWidget *>(QString::fromLatin1(c.card))) {
        if (card || !w->isVisible())
          continue;
        if (c.cardText)
          for (auto *l : w->findChildren<QLabel *>(QString::fromLatin1(c.cardText)))
            if (!text && l->isVisible())
              text = l;
        if (!c.cardText || text)
          card = w;
      }
      ASSERT_NE(card, nullptr) << c.card;
      // Inside the border, clear of the rounded corners.
      EXPECT_TRUE(near(at(img, frame.get(), card, QPoint(card->width() / 2, 3)), p.surface)) << c.card;
      if (text) {
        EXPECT_TRUE(near(inkOf(img, frame.get(), text, p.surface), p.textPrimary, 24)) << c.cardText;
      }
    }
    if (c.emptyTitle) {
      QLabel *title = visibleLabel(c.emptyTitle);
      ASSERT_NE(title, nullptr);
      const QRgb ground = at(img, frame.get(), title, QPoint(0, 0));
      EXPECT_TRUE(near(ground, p.background) || near(ground, p.surface)) << "empty state ground";
      EXPECT_TRUE(near(inkOf(img, frame.get(), title, ground), p.textPrimary, 24)) << "empty state title";
      QLabel *message = visibleLabel("emptyStateMessage");
      ASSERT_NE(message, nullptr);
      EXPECT_TRUE(near(inkOf(img, frame.get(), message, ground), p.textSecondary, 24))
          << "empty state message";
    }
  }
}

TEST_F(LivePalette, APushedPageAndASheetTakeTheNewPaletteAtOnce) {
  addIdentity(QStringLiteral("Nick"));
  open();
  // A pushed page: its bar and ground are the page ground.
  find<QAbstractButton>("drawerManage")->click();
  ASSERT_TRUE(runUntil([this] { return frame->navigator()->depth() == 2; }));
  QWidget *page = frame->navigator()->top();
  runFor(1);
  for (int i = 0; i < 2; ++i) {
    const int built = widgetCount();
    const TmPalette &p = toggle();
    EXPECT_EQ(widgetCount(), built) << "the switch made new widgets";
    const QImage img = shot(frame.get());
    auto *bar = page->findChild<QWidget *>(QStringLiteral("pageBar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(near(at(img, frame.get(), bar, QPoint(bar->width() - 3, 3)), p.background)) << "page bar";
    auto *title = page->findChild<QLabel *>(QStringLiteral("pageTitle"));
    EXPECT_TRUE(near(inkOf(img, frame.get(), title, p.background), p.textPrimary, 24)) << "page title";
    EXPECT_TRUE(near(at(img, frame.get(), page, QPoint(3, page->height() - 3)), p.background))
        << "page ground";
  }
  frame->navigator()->popToRoot();
  runFor(1);

  // A sheet open over the window: its ground is the surface, its title the primary text colour.
  shell->go(Section::message);
  runFor(1);
  find<QAbstractButton>("shareIdentity")->click();
  QWidget *sheet = nullptr;
  ASSERT_TRUE(runUntil([&] {
    for (QWidget *w : QApplication::topLevelWidgets())
      if (w->objectName() == QLatin1String("shareIdentitySheet") && w->isVisible())
        sheet = w;
    return sheet != nullptr;
  }));
  for (int i = 0; i < 2; ++i) {
    const TmPalette &p = toggle();
    const QImage img = shot(sheet);
    EXPECT_TRUE(near(img.pixel(3, sheet->height() - 3), p.surface)) << "sheet ground";
    QLabel *title = nullptr;
    for (auto *l : sheet->findChildren<QLabel *>())
      if (!title && l->isVisible() && l->property("tmText").toString() == QLatin1String("heading"))
        title = l;
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(near(inkOf(img, sheet, title, p.surface), p.textPrimary, 24)) << "sheet title";
    auto *done = sheet->findChild<QPushButton *>(QStringLiteral("dialogAction"));
    ASSERT_NE(done, nullptr);
    EXPECT_TRUE(near(inkOf(img, sheet, done, p.surface), p.accent, 24)) << "text action";
  }
  sheet->findChild<QPushButton *>(QStringLiteral("dialogAction"))->click();
}

// The drawer: its panel takes the new surface, the scrim beside it shades the new page ground.
TEST_F(LivePalette, TheDrawerAndItsScrimTakeTheNewPaletteAtOnce) {
  open();
  find<QAbstractButton>("railMenu")->click();
  QWidget *drawer = nullptr;
  ASSERT_TRUE(runUntil([&] { return (drawer = find("shellDrawer")) && drawer->isVisible(); }));
  runFor(1);
  QWidget *panel = drawer->findChild<QWidget *>(QStringLiteral("drawerPanel"));
  ASSERT_NE(panel, nullptr);
  for (int i = 0; i < 2; ++i) {
    const TmPalette &p = toggle();
    const QImage img = shot(frame.get());
    EXPECT_TRUE(near(at(img, frame.get(), panel, QPoint(panel->width() - 3, panel->height() - 3)), p.surface))
        << "panel";
    auto *title = panel->findChild<QLabel *>(QStringLiteral("drawerTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(near(inkOf(img, frame.get(), title, p.surface), p.textPrimary, 24)) << "title";
    // Beside the panel, low on the window where the dashboard has no content: the page ground,
    // darker.
    const QRgb shaded = at(img, frame.get(), drawer, QPoint(drawer->width() - 3, drawer->height() - 3));
    const QRgb ground = p.background;
    EXPECT_LT(qGray(shaded), qGray(ground)) << "scrim";
    EXPECT_GT(qGray(shaded), 0) << "scrim";
    EXPECT_TRUE(std::abs((qRed(shaded) - qBlue(shaded)) - (qRed(ground) - qBlue(ground))) <= 8)
        << "a shade of the page ground";
  }
}

// The signing page: its card, the text on it and its buttons follow the switch.
TEST_F(LivePalette, TheSigningPageTakesTheNewPaletteAtOnce) {
  open();
  frame->navigator()->push(
      new Page(QStringLiteral("Document signing"), new DocumentSigningExperimentPage(std::nullopt, [] {})));
  ASSERT_TRUE(runUntil([this] { return frame->navigator()->depth() == 2; }));
  runFor(1);
  QWidget *page = frame->navigator()->top();
  for (int i = 0; i < 2; ++i) {
    const int built = widgetCount();
    const TmPalette &p = toggle();
    EXPECT_EQ(widgetCount(), built) << "the switch made new widgets";
    const QImage img = shot(frame.get());
    auto *card = page->findChild<QWidget *>(QStringLiteral("experimentCard"));
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(near(at(img, frame.get(), card, QPoint(card->width() / 2, 3)), p.surface)) << "card";
    auto *heading = page->findChild<QLabel *>(QStringLiteral("signingCardHeading"));
    ASSERT_NE(heading, nullptr);
    EXPECT_TRUE(near(inkOf(img, frame.get(), heading, p.surface), p.textPrimary, 24)) << "card heading";
    auto *brand = page->findChild<QLabel *>(QStringLiteral("experimentBrand"));
    ASSERT_NE(brand, nullptr);
    EXPECT_TRUE(near(inkOf(img, frame.get(), brand, p.background), p.textPrimary, 24)) << "brand";
    // A filled button keeps its white label on the accent; a tonal one takes the accent as text.
    auto *adopt = page->findChild<QPushButton *>(QStringLiteral("signingAdopt"));
    ASSERT_NE(adopt, nullptr);
    EXPECT_TRUE(near(at(img, frame.get(), adopt, QPoint(4, adopt->height() / 2)), p.accent)) << "filled";
    auto *paste = page->findChild<QPushButton *>(QStringLiteral("signingPaste"));
    ASSERT_NE(paste, nullptr);
    const QRgb pasteGround = at(img, frame.get(), paste, QPoint(paste->width() / 2, 3));
    EXPECT_TRUE(near(pasteGround, p.background)) << "tonal ground";
    EXPECT_TRUE(near(inkOf(img, frame.get(), paste, pasteGround), p.accent, 24)) << "tonal text";
  }
}

// The fill sheet and the update dialog, open while the palette switches: their grounds and texts
// take the new palette, their buttons the new button colours.
TEST_F(LivePalette, TheFillSheetAndTheUpdateDialogTakeTheNewPaletteAtOnce) {
  open();
  fill::FillPrompt prompt;
  prompt.request.kind = QStringLiteral("fill");
  prompt.request.requestId = QByteArray(16, 'r');
  prompt.request.origin = QStringLiteral("https://login.example.com");
  prompt.request.secondOrigin = prompt.request.origin;
  prompt.request.thirdOrigin = prompt.request.origin;
  prompt.request.site = QStringLiteral("example.com");
  prompt.request.expires = fill::systemNowSeconds() + 120;
  prompt.request.code = QStringLiteral("42-17");
  prompt.request.codes = {QStringLiteral("08-93"), QStringLiteral("42-17"), QStringLiteral("61-25")};
  prompt.grant.label = QStringLiteral("Firefox");
  prompt.vaultNickname = QStringLiteral("Alice");
  fill::VaultEntry login;
  login.id = QStringLiteral("a");
  login.origins = {QStringLiteral("https://example.com")};
  login.username = QStringLiteral("alice");
  prompt.matches = {login};
  prompt.clock = fill::systemNowSeconds;
  auto fillTask = fill::showFillSheet(frame.get(), prompt, fill::FillCodeEntry::tap);
  QWidget *sheet = nullptr;
  ASSERT_TRUE(runUntil([&] { return (sheet = shownWindow("fillSheet")) != nullptr; }));
  runFor(1);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const TmPalette &p = toggle();
    const QImage img = shot(sheet);
    EXPECT_TRUE(near(img.pixel(3, sheet->height() - 3), p.surface)) << "sheet ground";
    EXPECT_TRUE(near(inkOf(img, sheet, sheet->findChild<QLabel *>(QStringLiteral("fill-site")), p.surface),
                     p.textPrimary, 24))
        << "site";
    EXPECT_TRUE(near(inkOf(img, sheet, sheet->findChild<QLabel *>(QStringLiteral("fill-title")), p.surface),
                     p.textSecondary, 24))
        << "title line";
    auto *code = sheet->findChild<QPushButton *>(QStringLiteral("fill-code-42-17"));
    ASSERT_NE(code, nullptr);
    EXPECT_TRUE(near(at(img, sheet, code, QPoint(code->width() / 2, 4)), p.field)) << "code button";
    auto *deny = sheet->findChild<QPushButton *>(QStringLiteral("fill-deny"));
    EXPECT_TRUE(near(inkOf(img, sheet, deny, p.surface), p.textPrimary, 24)) << "deny";
  }
  sheet->findChild<QPushButton *>(QStringLiteral("fill-deny"))->click();
  ASSERT_TRUE(runUntil([&] { return fillTask.isReady(); }));

  auto controller = std::make_shared<testsupport::FakeUpdateController>();
  controller->current.kind = UpdateStateKind::available;
  auto *dialog = new UpdateDialogView(controller, MandatoryReadyToInstallBehavior::promptToSaveFirst);
  auto updateTask = dialog->open(frame.get());
  ASSERT_TRUE(runUntil([&] { return dialog->isVisible(); }));
  runFor(1);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const TmPalette &p = toggle();
    const QImage img = shot(dialog);
    EXPECT_TRUE(near(img.pixel(3, dialog->height() - 3), p.surface)) << "dialog ground";
    QLabel *title = nullptr;
    for (auto *l : dialog->findChildren<QLabel *>())
      if (!title && l->isVisible() && l->text() == dialog->titleText())
        title = l;
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(near(inkOf(img, dialog, title, p.surface), p.textPrimary, 24)) << "title";
    EXPECT_TRUE(
        near(inkOf(img, dialog, dialog->findChild<QLabel *>(QStringLiteral("updateDialogText")), p.surface),
             p.textSecondary, 24))
        << "text";
    auto *download = dialog->findChild<QPushButton *>(QStringLiteral("updateDownloadButton"));
    ASSERT_NE(download, nullptr);
    EXPECT_TRUE(near(at(img, dialog, download, QPoint(4, download->height() / 2)), p.accent)) << "download";
  }
  dialog->finish({});
  ASSERT_TRUE(runUntil([&] { return updateTask.isReady(); }));
}

} // namespace
