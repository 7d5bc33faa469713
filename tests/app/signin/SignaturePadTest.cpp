// The signature images and the signature pad page, headless.
#include "SignInTestSupport.h"
#include "Waits.h"
#include "signin/SignatureImages.h"
#include "signin/SignaturePadController.h"
#include "signin/ui/SignaturePadPage.h"
#include "signin/ui/SignaturePaper.h"
#include "signin/ui/SignaturePreview.h"

#include "ui/Navigator.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace tallowmark;

namespace {

// Gives a null image both when the text can't be decoded and when the bytes are no PNG, so callers
// check isNull first.
QImage imageOf(const QString &dataUrl) {
  const std::optional<QByteArray> bytes = decodeSignatureDataUrl(dataUrl);
  QImage image;
  if (bytes)
    image.loadFromData(*bytes, "PNG");
  return image;
}

// Waits for the finished data URL. The defaults, script at size 64, match what the page uses for a
// typed name, which a later test relies on when it compares the two texts.
QString render(const QString &text, bool script = true, int size = 64) {
  return testsupport::waitFor(renderTextSignaturePng(text, script, size));
}

} // namespace

// The canvas grows with the text between 240 by 120 and 1200 by 400 pixels. "Al" needs less than
// 240 and gets 240, 200 letters W need more than 1200 and get 1200, and an empty text still gives
// an image.
TEST(SignatureImages, RenderedTextKeepsTheCanvasWithinItsBounds) {
  const struct {
    QString text;
    bool script;
    int size;
    int width; // 0: anything within 240..1200
  } cases[] = {
      {QStringLiteral("Al"), true, 64, 240},
      {QString(200, QLatin1Char('W')), true, 64, 1200},
      {QStringLiteral("JD"), false, 68, 240},
      {QStringLiteral("Jane Q. Public"), true, 64, 0},
      {QStringLiteral("x"), true, 600, 0}, // taller than 400 without the clamp
      {QString(), true, 64, 240},
  };
  for (const auto &c : cases) {
    const QString url = render(c.text, c.script, c.size);
    EXPECT_TRUE(url.startsWith(QLatin1String("data:image/png;base64,"))) << c.text.toStdString();
    const std::optional<QByteArray> bytes = decodeSignatureDataUrl(url);
    ASSERT_TRUE(bytes);
    // The fixed eight bytes that open a PNG file, checked on their own so a wrong format is told
    // apart from a wrong size.
    EXPECT_TRUE(bytes->startsWith("\x89PNG\r\n\x1a\n"));
    const QImage image = imageOf(url);
    ASSERT_FALSE(image.isNull());
    if (c.width) {
      EXPECT_EQ(image.width(), c.width) << c.text.left(10).toStdString();
    }
    EXPECT_GE(image.width(), 240);
    EXPECT_LE(image.width(), 1200);
    EXPECT_GE(image.height(), 120) << c.size;
    EXPECT_LE(image.height(), 400) << c.size;
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "transparent canvas";
  }
  // A text wider than the canvas is cut off on both sides: ink reaches both edges.
  const QImage wide = imageOf(render(QString(200, QLatin1Char('W'))));
  const int mid = wide.height() / 2;
  bool inkLeft = false, inkRight = false;
  // Walks the full height of the first and last column, since a letter may cross the edge at some
  // rows and not at others.
  for (int y = 0; y < wide.height(); ++y) {
    inkLeft |= qAlpha(wide.pixel(0, y)) > 0;
    inkRight |= qAlpha(wide.pixel(wide.width() - 1, y)) > 0;
  }
  EXPECT_TRUE(inkLeft && inkRight) << mid;
}

TEST(SignatureImages, DecodeDataUrl) {
  // What stands before the first comma is dropped unread, and a text without a comma is taken as
  // base64 throughout. Decoding is strict: a second comma or a letter such as "é" refuses the
  // whole text instead of being skipped.
  const struct {
    QString text;
    std::optional<QByteArray> bytes;
  } cases[] = {
      {QString(), std::nullopt},
      {QStringLiteral("data:x,@@@"), std::nullopt},
      {QStringLiteral("aGVsbG8="), QByteArray("hello")},
      {QStringLiteral("data:image/png;base64,aGVsbG8="), QByteArray("hello")},
      {QStringLiteral("data:image/png;base64,aGVs,bG8="), std::nullopt}, // only the first comma splits
      {QStringLiteral("data:image/png;base64,\u00e9\u00e9\u00e9\u00e9"), std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(decodeSignatureDataUrl(c.text), c.bytes) << c.text.toStdString();
}

TEST(SignatureImages, DrawingIsCroppedToTheStrokesPlusThePenWidth) {
  SignaturePadController pad;
  // An empty pad exports nothing at all, not an empty picture.
  EXPECT_FALSE(pad.exportPng(signatureInk()));
  pad.beginStroke({10, 20});
  pad.extendStroke({60, 70});
  pad.extendStroke({110, 40});
  pad.endStroke();
  // Lies wholly inside the area of the first stroke, so it must not change the size of the
  // picture.
  pad.beginStroke({30.4, 30});
  pad.extendStroke({40, 35});
  pad.endStroke();
  const std::optional<QByteArray> png = pad.exportPng(signatureInk());
  ASSERT_TRUE(png);
  QImage image;
  ASSERT_TRUE(image.loadFromData(*png, "PNG"));
  // The first stroke spans x from 10 to 110 and y from 20 to 70, that is 100 by 50, and 7 pixels
  // are added each way so that the line isn't clipped at the edge.
  EXPECT_EQ(image.width(), 100 + 7);
  EXPECT_EQ(image.height(), 50 + 7);
  for (const QPoint corner : {QPoint(0, 0), QPoint(image.width() - 1, 0), QPoint(0, image.height() - 1),
                              QPoint(image.width() - 1, image.height() - 1)})
    EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << corner.x() << "," << corner.y();
  // The ink on the first stroke, at (35, 45) before cropping.
  const QColor at = image.pixelColor(35 - 10 + 3, 45 - 20 + 3);
  EXPECT_GT(at.alpha(), 200);
  // A small difference is allowed because blending at the edge of a line and storing with alpha
  // both round the colour.
  EXPECT_LT(std::abs(at.blue() - signatureInk().blue()), 8);
}

TEST(SignatureImages, PreviewShowsTheImageOrTheEmptyText) {
  SignaturePreview good(render(QStringLiteral("Al")), 96);
  EXPECT_TRUE(good.showsImage());
  EXPECT_EQ(good.height(), 96);
  // Three ways to have no picture: no text, text that isn't base64, and valid base64 whose bytes,
  // "hello", are no image.
  for (const QString &bad : {QString(), QStringLiteral("data:image/png;base64,@@"),
                             QStringLiteral("data:image/png;base64,aGVsbG8=")}) {
    SignaturePreview none(bad, 110);
    EXPECT_FALSE(none.showsImage()) << bad.toStdString();
    EXPECT_EQ(none.accessibleName(), "No signature yet");
  }
}

// Shows the pad page in a real window under a Navigator and runs captureSignature beside the test.
// The test works the page with clicks and keys, then waits for finished and reads result.
class SignaturePadPageTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    nav = new Navigator(new QWidget, &window);
    layout->addWidget(nav);
    window.resize(900, 760);
    window.show();
    // The coroutine starts at once and then waits for the user, so control returns here while the
    // page is open. The task is kept in a member for as long as it runs.
    capture = std::make_unique<QCoro::Task<void>>(run());
    // The page may not be on top straight away. A failure here ends the set-up, and the test body,
    // which would use the missing page, isn't run.
    ASSERT_TRUE(QTest::qWaitFor([this] { return page() != nullptr; }, 5000));
    QTest::qWait(10);
  }

  QCoro::Task<void> run() {
    QWidget *context = nav->root();
    result = co_await captureSignature(context);
    // Set after the result, so a test that sees it can read result. It also tells a cancelled pad,
    // which leaves result empty, from one still open.
    finished = true;
  }
  // Null once the pad is no longer on top. The helpers below use it unchecked, so they may be
  // called only while the pad is open.
  SignaturePadPage *page() const { return qobject_cast<SignaturePadPage *>(nav->top()); }
  template <typename W> W *find(const char *name) const { return page()->findChild<W *>(name); }
  QPushButton *save() const { return find<QPushButton>("padSave"); }
  QToolButton *undo() const { return find<QToolButton>("padUndo"); }
  QToolButton *clearButton() const { return find<QToolButton>("padClear"); }
  // Draws one straight stroke as press, move and release, in the paper's own coordinates.
  void stroke(QPoint from, QPoint to) {
    QWidget *paper = find<QWidget>("signaturePaper");
    QTest::mousePress(paper, Qt::LeftButton, {}, from);
    // In a drag, Qt names no button as the cause of the move but lists the left one as held, and
    // the event is built the same way.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), paper->mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(paper, &move);
    QTest::mouseRelease(paper, Qt::LeftButton, {}, to);
  }

  // Declared first and so destroyed last: the capture task goes before the window that its page
  // lives in.
  QWidget window;
  Navigator *nav = nullptr;
  std::unique_ptr<QCoro::Task<void>> capture;
  std::optional<QString> result;
  bool finished = false;
};

TEST_F(SignaturePadPageTest, DrawModeEnablesItsActionsOnlyWithStrokes) {
  EXPECT_EQ(page()->mode(), SignaturePadPage::Mode::type);
  EXPECT_FALSE(undo()->isVisible()) << "Undo and Clear belong to draw mode";
  find<QToolButton>("padModeDraw")->click();
  ASSERT_EQ(page()->mode(), SignaturePadPage::Mode::draw);
  EXPECT_EQ(find<QLabel>("padHint")->text(), "Sign on the line below, then Save.");
  EXPECT_EQ(undo()->toolTip(), "Undo (Ctrl+Z)");
  EXPECT_EQ(save()->toolTip(), "Ctrl+S");
  for (QWidget *w : QList<QWidget *>{save(), undo(), clearButton()})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  page()->setFocus();
  QTest::keyClick(page(), Qt::Key_S, Qt::ControlModifier);
  // Gives a save started by mistake the time to finish, or the check below would pass too early.
  QTest::qWait(20);
  EXPECT_FALSE(finished) << "Ctrl+S on an empty pad does nothing";

  stroke({40, 60}, {200, 120});
  for (QWidget *w : QList<QWidget *>{save(), undo(), clearButton()})
    EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
  QTest::keyClick(page(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_TRUE(page()->pad()->isEmpty()) << "Ctrl+Z undoes the stroke";
  for (QWidget *w : QList<QWidget *>{save(), undo(), clearButton()})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();

  stroke({40, 60}, {200, 120});
  stroke({60, 80}, {220, 90});
  // These two strokes reached from x 40 to 220. If clearing left them behind, the saved picture
  // would be 187 pixels wide and not 167.
  clearButton()->click();
  EXPECT_TRUE(page()->pad()->isEmpty());
  stroke({40, 60}, {200, 120});
  QTest::keyClick(page(), Qt::Key_S, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([this] { return finished; }, 5000));
  ASSERT_TRUE(result);
  const QImage image = imageOf(*result);
  // The last stroke alone, from (40, 60) to (200, 120), plus the 7 pixels for the pen.
  EXPECT_EQ(image.width(), 160 + 7);
  EXPECT_EQ(image.height(), 60 + 7);
}

TEST_F(SignaturePadPageTest, TypeModeSavesTheTrimmedNameAndKeepsItAcrossModes) {
  QLineEdit *name = find<QLineEdit>("padName");
  // Focus arrives through the event loop, and the typed keys below need the field to be ready.
  ASSERT_TRUE(QTest::qWaitFor([name] { return name->hasFocus(); }, 2000)) << "the name field takes the focus";
  EXPECT_EQ(find<QLabel>("padHint")->text(), "Type your name as you want it to appear, then Save.");
  QTest::keyClicks(name, QStringLiteral("   "));
  EXPECT_FALSE(save()->isEnabled()) << "blanks only";
  name->clear();
  QTest::keyClicks(name, QStringLiteral("  Ada Lovelace "));
  EXPECT_TRUE(save()->isEnabled());
  find<QToolButton>("padModeDraw")->click();
  stroke({40, 60}, {200, 120});
  find<QToolButton>("padModeType")->click();
  // The field keeps the blanks as typed; they are taken off when the name is saved.
  EXPECT_EQ(name->text(), "  Ada Lovelace ");
  find<QToolButton>("padModeDraw")->click();
  EXPECT_FALSE(page()->pad()->isEmpty()) << "the drawing stays too";
  find<QToolButton>("padModeType")->click();
  QTest::keyClick(name, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([this] { return finished; }, 5000));
  ASSERT_TRUE(result);
  // Compares the whole data URL, so a leftover blank, another size or the plain font would show up
  // as a difference.
  EXPECT_EQ(*result, render(QStringLiteral("Ada Lovelace"))) << "the trimmed name at the defaults";
}

TEST_F(SignaturePadPageTest, EscapeAndCancelReturnNothing) {
  QTest::keyClick(page(), Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([this] { return finished; }, 2000));
  EXPECT_FALSE(result);
  // Cleared for the second round, or the wait after Cancel would be over before it began.
  finished = false;
  capture = std::make_unique<QCoro::Task<void>>(run());
  ASSERT_TRUE(QTest::qWaitFor([this] { return page() != nullptr; }, 2000));
  // With a name typed there is something to save, so this shows that Cancel drops it.
  QTest::keyClicks(find<QLineEdit>("padName"), QStringLiteral("Ada"));
  find<QPushButton>("padCancel")->click();
  ASSERT_TRUE(QTest::qWaitFor([this] { return finished; }, 2000));
  EXPECT_FALSE(result);
}

// Pictures of the pad in both modes and both palettes, written when TM_SHOTS names a folder.
TEST_F(SignaturePadPageTest, Screenshots) {
  const QString dir = qEnvironmentVariable("TM_SHOTS");
  if (dir.isEmpty())
    GTEST_SKIP() << "TM_SHOTS not set";
  for (const Brightness b : {Brightness::light, Brightness::dark}) {
    applyKitStyle(TmPalette::of(b));
    const QString suffix = b == Brightness::light ? "light" : "dark";
    find<QToolButton>("padModeType")->click();
    find<QLineEdit>("padName")->setText(QStringLiteral("Ada Lovelace"));
    // Lets the new style and text be laid out and painted before the picture is taken.
    QTest::qWait(50);
    ASSERT_TRUE(window.grab().save(dir + "/pad-type-" + suffix + ".png"));
    find<QToolButton>("padModeDraw")->click();
    // The drawing survives the change of mode, so the dark round finds the strokes of the light
    // one and doesn't draw them twice.
    if (page()->pad()->isEmpty()) {
      stroke({60, 130}, {160, 70});
      stroke({160, 70}, {260, 140});
      stroke({260, 140}, {420, 60});
    }
    QTest::qWait(50);
    ASSERT_TRUE(window.grab().save(dir + "/pad-draw-" + suffix + ".png"));
  }
  // The style applies to the whole application, so it is set to light again for whatever runs
  // next.
  applyKitStyle(TmPalette::light());
}

int main(int argc, char **argv) {
  signin_test::isolateEnvironment();
  // The pages are widgets, which need a full QApplication and not just the core one.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
