/*
 * Builds real widgets and dialogs and reads back their colours, geometry, text and children found
 * by object name. The colours come from a palette shared by the whole process, so a test puts one
 * in force with TmColors::setActive, or with applyKitStyle where the ink of styled labels is read,
 * before it compares against fixed ARGB values. Layout and style changes partly arrive through the
 * event loop, hence the processEvents calls before many measurements. The dialog tests keep the
 * task that opening returns, answer the dialog by a click or by finish, and wait for the task
 * before the opener leaves scope.
 */
#include "ui/DetailsDialog.h"
#include "ui/Dialog.h"
#include "ui/ErrorSnack.h"
#include "ui/Icons.h"
#include "ui/MessageBarHost.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"
#include "ui/widgets/Avatar.h"
#include "ui/widgets/CenterHint.h"
#include "ui/widgets/DropDown.h"
#include "ui/widgets/EmptyState.h"
#include "ui/widgets/FormColumn.h"
#include "ui/widgets/ListSearchField.h"
#include "ui/widgets/PaneHeader.h"
#include "ui/widgets/RailButton.h"
#include "ui/widgets/ResultBanner.h"
#include "ui/widgets/SectionLabel.h"
#include "ui/widgets/StatCell.h"
#include "ui/widgets/StatusDot.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace tallowmark;

namespace {

// The colour a widget's text is drawn in under the kit's style in force.
QRgb inkOf(QWidget *w) {
  // A widget that was not shown yet may not have met the style; polishing applies it first, so
  // that the palette read next is the styled one. The foreground role names the palette entry the
  // widget draws its text with.
  w->ensurePolished();
  return w->palette().color(w->foregroundRole()).rgba();
}

// Grabbing renders the widget into a pixmap, so it need not be shown first. The point counts image
// pixels, which match widget coordinates at a device pixel ratio of 1.
QColor pixel(QWidget *w, QPoint at) {
  return w->grab().toImage().pixelColor(at);
}

TEST(ShellElements, ResultBannerKindsAndOptionalTitle) {
  // The colours in the table are those of the light palette, so it has to be in force before a
  // banner is asked for its colour.
  TmColors::setActive(TmPalette::light());
  struct Case {
    ResultKind kind;
    QRgb colour;
    IconKind icon;
  };
  const Case cases[] = {{ResultKind::success, 0xFF1E9E4A, IconKind::checkCircle},
                        {ResultKind::error, 0xFFD92D20, IconKind::error},
                        {ResultKind::info, 0xFF2C6BED, IconKind::infoOutline}};
  for (const Case &c : cases) {
    ResultBanner banner(c.kind, QStringLiteral("Done"));
    banner.resize(300, 60);
    banner.show();
    EXPECT_EQ(banner.kindColor().rgba(), c.colour);
    EXPECT_EQ(banner.findChild<IconView *>()->kind(), c.icon);
    // The title label exists without a title too and is merely hidden, so the lookup by name finds
    // it in both cases. isHidden asks for the label's own flag, not whether its window is on
    // screen.
    EXPECT_TRUE(banner.findChild<QLabel *>("resultBannerTitle")->isHidden()) << "no title given";
    EXPECT_EQ(banner.findChild<QLabel *>("resultBannerMessage")->text(), "Done");
  }
  ResultBanner titled(ResultKind::error, QStringLiteral("Try again."), QStringLiteral("Failed"));
  titled.show();
  auto *title = titled.findChild<QLabel *>("resultBannerTitle");
  EXPECT_FALSE(title->isHidden());
  EXPECT_EQ(title->text(), "Failed");
  // The flags are a set of bits, so the one for selecting with the mouse is masked out; other ways
  // of interaction may be set beside it.
  EXPECT_TRUE(titled.findChild<QLabel *>("resultBannerMessage")->textInteractionFlags() &
              Qt::TextSelectableByMouse);
}

TEST(ShellElements, EmptyStateEndsWithTheMessageWithoutAnAction) {
  // The last item is the stretch that takes height the owner gives beyond the column's own.
  EmptyState plain(IconKind::infoOutline, QStringLiteral("Nothing"), QStringLiteral("Empty"));
  auto *layout = plain.layout();
  // With the stretch at count() - 1, the item at count() - 2 is the last one with content. Here
  // that must be the message, which shows that no empty place is kept for an absent action.
  EXPECT_EQ(layout->itemAt(layout->count() - 2)->widget(), plain.findChild<QLabel *>("emptyStateMessage"));
  auto *button = new QPushButton(QStringLiteral("Add"));
  // The button starts without a parent. Its place in the state's layout makes the state its
  // parent, so it is deleted together with withAction and needs no delete here.
  EmptyState withAction(IconKind::infoOutline, QStringLiteral("Nothing"), QStringLiteral("Empty"),
                        QMargins(8, 8, 8, 8), 48, button);
  layout = withAction.layout();
  EXPECT_EQ(layout->itemAt(layout->count() - 2)->widget(), button);
  EXPECT_NE(layout->itemAt(layout->count() - 3)->spacerItem(), nullptr) << "a gap before the action";
  // The button came in as a plain QPushButton, so the state has to mark it as filled itself; the
  // caller does not choose the look.
  EXPECT_EQ(button->property("tmButton").toString(), "filled") << "the action is the state's main button";
}

// Given far more height than it needs, the state keeps its title and message together.
TEST(ShellElements, EmptyStateKeepsTitleAndMessageTogetherWhenTall) {
  EmptyState state(IconKind::infoOutline, QStringLiteral("No conversations yet"),
                   QStringLiteral("Add a contact by their VLAD to send signed, encrypted messages."));
  state.resize(340, 900);
  state.show();
  QApplication::processEvents();
  auto *title = state.findChild<QLabel *>("emptyStateTitle");
  auto *message = state.findChild<QLabel *>("emptyStateMessage");
  // QRect::bottom() is the last row inside the rectangle, so a difference of 12 leaves 11 empty
  // rows: a title that ends at row 399 and a message that starts at row 411 still pass. Spare
  // height shared out between the labels would break this at once.
  EXPECT_LE(message->geometry().top() - title->geometry().bottom(), 12);
  EXPECT_LE(title->height(), title->sizeHint().height() + 2) << "the title is not stretched";
}

TEST(ShellElements, FormColumnIsAtMost520WideAtTheTopCentre) {
  auto *row = new QLabel(QStringLiteral("row"));
  FormColumn form({row}, QMargins(0, 0, 0, 0));
  form.resize(1000, 600);
  form.show();
  // The column gets its final place when the pending layout events have run; its geometry read
  // before that would be stale. The same holds after the second resize.
  QApplication::processEvents();
  QWidget *column = form.column();
  EXPECT_EQ(column->width(), 520);
  // A 520 pixel column centred in a viewport of 1000 spans 240 to 759. QRect::center() rounds that
  // down to 499, while half the viewport is 500, hence the tolerance of one pixel.
  EXPECT_LE(std::abs(column->geometry().center().x() - form.viewport()->width() / 2), 1);
  EXPECT_EQ(column->y(), 0);
  form.resize(300, 600);
  QApplication::processEvents();
  // Below 520 the width follows the viewport instead of the cap. The column may stay up to 4
  // pixels short of it, but it must not be wider, or its right side would be out of view.
  EXPECT_GE(column->width(), form.viewport()->width() - 4) << "a narrow pane gives the column all of it";
  EXPECT_LE(column->width(), form.viewport()->width());
  CenterHint hint(IconKind::chatBubbleOutline, QStringLiteral("Select a conversation"),
                  QStringLiteral("Messages are signed and end-to-end encrypted."));
  // The hint was neither shown nor resized, so this is the size its icon has from construction on.
  EXPECT_EQ(hint.findChild<IconView *>()->size(), QSize(56, 56));
}

TEST(ShellElements, SectionLabelAndStatCell) {
  // inkOf reads what the style gives a label, so the whole kit style is applied here and not just
  // the palette.
  applyKitStyle(TmPalette::dark());
  SectionLabel label(QStringLiteral("Recent activity"));
  // The capitals are in the stored text itself, so whoever reads text() back gets them, not the
  // string that was passed in.
  EXPECT_EQ(label.text(), "RECENT ACTIVITY");
  EXPECT_EQ(inkOf(&label), 0xFF9EA2ABu);
  // The last argument chooses the ink of the figure: true gives the primary text colour, false the
  // secondary one, which is also the colour of the section label above.
  StatCell on(QStringLiteral("3"), QStringLiteral("Contacts"), true);
  StatCell off(QStringLiteral("0"), QStringLiteral("Groups"), false);
  EXPECT_EQ(inkOf(on.findChild<QLabel *>("statValue")), 0xFFF2F3F5u);
  EXPECT_EQ(inkOf(off.findChild<QLabel *>("statValue")), 0xFF9EA2ABu);
  EXPECT_EQ(on.findChild<QLabel *>("statValue")->font().pointSizeF(), 26);
  // A switch recolours what exists.
  applyKitStyle(TmPalette::light());
  EXPECT_EQ(inkOf(&label), 0xFF5E6672u);
  EXPECT_EQ(inkOf(on.findChild<QLabel *>("statValue")), 0xFF1A1C20u);
  // The style belongs to the application, so what is applied last stays in force for tests that
  // run later in the same process.
  applyKitStyle(TmPalette::dark());
}

TEST(ShellElements, StatusDotFillAndRing) {
  StatusDot dot(QColor(Qt::green), 10);
  EXPECT_EQ(dot.size(), QSize(10, 10));
  // QColor's comparison includes alpha, so the centre has to be fully opaque green, not a blend
  // with the ground behind the dot.
  EXPECT_EQ(pixel(&dot, {5, 5}), QColor(Qt::green));
  StatusDot ringed(QColor(Qt::green), 20, QColor(Qt::red));
  // The sample lies one row in from the top, because the outermost row of a smoothed circle can be
  // a blend. The centre, checked next, must keep the fill colour and not take the ring's.
  EXPECT_EQ(pixel(&ringed, {10, 1}), QColor(Qt::red));
  EXPECT_EQ(pixel(&ringed, {10, 10}), QColor(Qt::green));
}

TEST(ShellElements, RailButtonBadgeIsADotNeverANumber) {
  TmColors::setActive(TmPalette::light());
  // The callback holds this counter by reference, so it is declared before the button and outlives
  // it.
  int taps = 0;
  RailButton zero(
      IconKind::home, QStringLiteral("Home"), false, [&] { ++taps; }, 0);
  RailButton one(IconKind::home, QStringLiteral("Home"), false, nullptr, 1);
  RailButton hundred(IconKind::home, QStringLiteral("Home"), false, nullptr, 100);
  // Images of different sizes are unequal whatever they show, so the three buttons get one common
  // size before they are compared.
  for (RailButton *b : {&zero, &one, &hundred})
    b->resize(56, 52);
  EXPECT_FALSE(zero.badgeShown());
  EXPECT_TRUE(one.badgeShown());
  // Counts 1 and 100 must give the same picture to the last pixel, while 0 and 1 must differ. The
  // count thus decides whether there is a dot and nothing about how it looks.
  EXPECT_EQ(one.grab().toImage(), hundred.grab().toImage()) << "the count is never drawn";
  EXPECT_NE(zero.grab().toImage(), one.grab().toImage());
  QTest::mouseClick(&zero, Qt::LeftButton);
  EXPECT_EQ(taps, 1);
  // The click has run the callback and left the checked state as it was. It changes through
  // setSelected, as further down, so an owner that turns down a tap has nothing to undo.
  EXPECT_FALSE(zero.isChecked()) << "selection belongs to the owner";
  EXPECT_EQ(zero.accessibleName(), "Home");
  // An unselected button paints no fill of its own and lets the rail show through; a selected one
  // is filled with the surface colour of the palette in force.
  EXPECT_EQ(zero.currentFill().alpha(), 0);
  RailButton selected(IconKind::home, QStringLiteral("Home"), true, nullptr);
  EXPECT_EQ(selected.currentFill(), TmColors::surface());

  // Assistive tools see a button with its label and selected state, not a check box.
  struct Case {
    RailButton *button;
    bool selected;
  };
  for (const Case &c : {Case{&zero, false}, Case{&selected, true}}) {
    // Qt keeps the interface in its own cache and owns it, so it is not deleted here. A null
    // result would crash the checks below, hence the assertion before them.
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(c.button);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->role(), QAccessible::Button);
    EXPECT_EQ(node->text(QAccessible::Name), "Home");
    // The field is a single bit of an integer, turned into a bool so that it compares and prints
    // like the expected value.
    EXPECT_EQ(bool(node->state().selected), c.selected);
  }
  zero.setSelected(true);
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(&zero)->state().selected);
  // This button was built with a null callback, so pressing it must be harmless and leave the
  // counter alone. The mouse click above made it 1 and the press on the other button makes it 2.
  QAccessible::queryAccessibleInterface(&one)->actionInterface()->doAction(
      QAccessibleActionInterface::pressAction());
  QAccessible::queryAccessibleInterface(&zero)->actionInterface()->doAction(
      QAccessibleActionInterface::pressAction());
  EXPECT_EQ(taps, 2) << "pressing through the accessibility node taps";
}

TEST(ShellElements, PaneHeaderCentredAndElided) {
  PaneHeader centred(QStringLiteral("Messages"), {}, true);
  PaneHeader start(QStringLiteral("A very long title that cannot fit in a narrow pane at all"), {}, false);
  // The alignment may carry a vertical part as well, so the horizontal flag is masked out instead
  // of comparing the whole value.
  EXPECT_TRUE(centred.titleLabel()->alignment() & Qt::AlignHCenter);
  EXPECT_TRUE(start.titleLabel()->alignment() & Qt::AlignLeft);
  EXPECT_EQ(centred.height(), 60);
  start.resize(200, 60);
  start.show();
  QApplication::processEvents();
  // Once the layout has given the label its narrow width, the label's own text is the shortened
  // one and ends in the ellipsis character U+2026. The full title therefore cannot be read back
  // from this label.
  EXPECT_TRUE(start.titleLabel()->text().endsWith(QChar(0x2026)));
}

TEST(ShellElements, ListSearchFieldClearsWithEscapeReportingOnce) {
  QStringList reports;
  // Reports are collected in order, so the comparisons below catch a report too many as well as
  // one that is lacking.
  ListSearchField field([&](const QString &t) { reports << t; }, QStringLiteral("Search"));
  field.show();
  EXPECT_FALSE(field.clearShown());
  QTest::keyClicks(field.editor(), "a");
  EXPECT_TRUE(field.clearShown());
  EXPECT_EQ(reports, QStringList({"a"}));
  // Escape empties the editor, which is a change of text like typing. It must give one empty
  // report, not a second one for the act of clearing.
  QTest::keyClick(field.editor(), Qt::Key_Escape);
  EXPECT_EQ(field.text(), "");
  EXPECT_EQ(reports, QStringList({"a", ""}));
  EXPECT_FALSE(field.clearShown());
  QTest::keyClicks(field.editor(), "b");
  // The clear button has to behave like Escape: one more empty report after the "b", so the list
  // grows from three entries to four.
  QTest::mouseClick(field.findChild<QToolButton *>("listSearchClear"), Qt::LeftButton);
  EXPECT_EQ(reports, QStringList({"a", "", "b", ""}));
  EXPECT_EQ(field.findChild<QToolButton *>("listSearchClear")->toolTip(), "Clear (Esc)");
}

TEST(ShellElements, ErrorSnackNeedsAHost) {
  TmColors::setActive(TmPalette::light());
  QWidget bare;
  auto *inner = new QWidget(&bare);
  // Neither the widget nor its parent has a host, so there is nowhere to show the message. The
  // call must come back without a crash.
  showErrorSnack(inner, QStringLiteral("Nope"));
  EXPECT_EQ(MessageBarHost::of(inner), nullptr);

  QWidget page;
  page.resize(500, 400);
  auto *host = new MessageBarHost(&page);
  // This widget is a grandchild of the page and no descendant of the host. The lookup therefore
  // has to find the host through the page that both belong to.
  auto *deep = new QWidget(new QWidget(&page));
  page.show();
  showErrorSnack(deep, QStringLiteral("Couldn't save"));
  EXPECT_EQ(MessageBarHost::of(deep), host);
  EXPECT_TRUE(host->isBarShown());
  EXPECT_EQ(host->barText(), "Couldn't save");
  EXPECT_EQ(host->barBackground().rgba(), 0xFFD92D20u);

  // A bar on screen during a palette switch takes the new palette's colours, text included.
  applyKitStyle(TmPalette::dark());
  EXPECT_EQ(host->barBackground().rgba(), TmPalette::dark().danger);
  auto *label = host->findChild<QLabel *>(QStringLiteral("messageBar"));
  ASSERT_NE(label, nullptr);
  // The bar's background is asked for straight after the switch, but a style change can reach the
  // label's palette by way of events, so these run first.
  QApplication::processEvents();
  EXPECT_EQ(label->palette().color(QPalette::WindowText).rgba(), TmPalette::dark().onAccent);
  // A bar without a colour of its own is drawn inverted: the palette's text colour is the ground
  // and its page colour the text. In the light palette that is 0xFF1A1C20 behind 0xFFF4F5F7. The
  // label found above serves this second bar too, so the pointer stays good.
  host->showBar(QStringLiteral("Saved"));
  applyKitStyle(TmPalette::light());
  QApplication::processEvents();
  EXPECT_EQ(host->barBackground().rgba(), TmPalette::light().textPrimary);
  EXPECT_EQ(label->palette().color(QPalette::WindowText).rgba(), TmPalette::light().background);
}

TEST(ShellElements, DetailsDialogRowsCopyAndConfirmation) {
  QWidget opener;
  opener.resize(600, 500);
  auto *host = new MessageBarHost(&opener);
  opener.show();
  // The clipboard is shared beyond this test. Emptied first, it can hold the expected text later
  // only because the copy button put it there.
  QGuiApplication::clipboard()->clear();

  // The call returns while the dialog is still open, and the task ends when the dialog is closed.
  // It has to be kept, since the test waits for it below.
  auto task = showDetailsDialog(&opener, QStringLiteral("Identity"),
                                {{QStringLiteral("VLAD"), QStringLiteral("ab12"), true},
                                 {QStringLiteral("Nickname"), QStringLiteral("Alice"), false}});
  QApplication::processEvents();
  auto *dialog = opener.findChild<Dialog *>("detailsDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  const auto copies = dialog->findChildren<QToolButton *>("detailCopy");
  // Both rows have a copy button, the one whose flag is false as well. findChildren follows the
  // order in which the rows were added, so index 0 is the VLAD row and index 1 the nickname.
  ASSERT_EQ(copies.size(), 2);
  EXPECT_EQ(copies[0]->toolTip(), "Copy VLAD");
  const auto values = dialog->findChildren<QLabel *>("detailValue");
  // A theme switch while the dialog is open recolours its rows.
  applyKitStyle(TmPalette::light());
  EXPECT_TRUE(values[0]->font().families().contains("monospace"));
  EXPECT_EQ(values[0]->font().pointSizeF(), 13);
  EXPECT_EQ(inkOf(values[0]), 0xFF1A1C20u);
  EXPECT_EQ(inkOf(values[1]), 0xFF1A1C20u);
  EXPECT_EQ(inkOf(dialog->findChildren<QLabel *>("detailLabel")[0]), 0xFF5E6672u);
  applyKitStyle(TmPalette::dark());
  EXPECT_EQ(inkOf(values[0]), 0xFFF2F3F5u);
  EXPECT_EQ(inkOf(values[1]), 0xFFF2F3F5u);
  EXPECT_EQ(inkOf(dialog->findChildren<QLabel *>("detailLabel")[0]), 0xFF9EA2ABu);
  copies[0]->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "ab12");
  // The notice is read from the opener's host, and its wording is made from the row's label, not
  // from the copied value.
  EXPECT_EQ(host->barText(), "VLAD copied");
  dialog->findChild<QPushButton *>("dialogAction")->click();
  // Waiting runs the event loop until the task has ended, so nothing of it is left to run when the
  // opener is destroyed.
  QCoro::waitFor(task);

  // An identifier longer than the dialog is wide wraps inside it, every character on screen.
  const QString cid = QString(QStringLiteral("bafy2bzacea")).repeated(7).left(64);
  auto task3 =
      showDetailsDialog(&opener, QStringLiteral("Genesis entry"), {{QStringLiteral("CID"), cid, true}});
  QApplication::processEvents();
  Dialog *genesis = nullptr;
  // The first dialog may still be a child of the opener until its deferred deletion has run. Both
  // have the same object name, so the visible one is picked.
  for (auto *d : opener.findChildren<Dialog *>("detailsDialog"))
    if (d->isVisible())
      genesis = d;
  ASSERT_NE(genesis, nullptr);
  genesis->resize(400, genesis->height());
  QApplication::processEvents();
  auto *value = genesis->findChild<QLabel *>("detailValue");
  ASSERT_NE(value, nullptr);
  const QFontMetrics fm(value->font());
  EXPECT_LT(value->width(), fm.horizontalAdvance(cid)) << "the test needs a row narrower than the id";
  // The value's right edge is mapped into the dialog's coordinates, because its own x counts from
  // its parent and says nothing about the dialog's edge.
  EXPECT_LE(value->mapTo(genesis, QPoint(value->width(), 0)).x(), genesis->width());
  EXPECT_GE(value->height(), 2 * fm.height()) << "the id goes on over more lines";
  genesis->findChild<QPushButton *>("dialogAction")->click();
  QCoro::waitFor(task3);

  // No host: the copy still happens, nothing else.
  QWidget lonely;
  // Without any rows the dialog still opens and offers its one action, Close; otherwise the task
  // could not be ended by the user.
  auto task2 = showDetailsDialog(&lonely, QStringLiteral("Empty"), {});
  QApplication::processEvents();
  auto *empty = lonely.findChild<Dialog *>("detailsDialog");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->findChildren<QLabel *>("detailLabel").isEmpty());
  const auto actions = empty->findChildren<QPushButton *>("dialogAction");
  ASSERT_EQ(actions.size(), 1);
  EXPECT_EQ(actions[0]->text(), "Close");
  actions[0]->click();
  QCoro::waitFor(task2);
}

// A dialog of a few wrapped lines has room for them: it shows them whole, without a scroll bar,
// whatever the length of the text (a text that just fills the width is the case that wrapped once
// more beside the bar and then needed it).
TEST(ShellElements, DialogShowsShortWrappedTextWholeWithoutScrolling) {
  applyKitStyle(TmPalette::light());
  const QString words = QStringLiteral(
      "Signatures, sign-ins and messages will use this identity until you switch again, and the "
      "contacts of the other identity stay where they are");
  QWidget opener;
  opener.resize(900, 700);
  opener.show();
  // Growing by 7 characters, as in 40, 47 and 54, the texts end at different points of a line and
  // also in the middle of a word, which brings lengths that nearly fill the width.
  for (qsizetype cut = 40; cut <= words.size(); cut += 7) {
    const QString text = words.left(cut);
    SCOPED_TRACE(text.toStdString());
    // The dialog has no parent yet and is not deleted here: it deletes itself after it has been
    // answered.
    auto *dialog = new Dialog(QStringLiteral("Switch to \"Ada\"?"));
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    dialog->content()->addWidget(label);
    dialog->addAction(QStringLiteral("Cancel"), false);
    dialog->addAction(QStringLiteral("Switch"), true, Dialog::ActionRole::primary);
    auto answer = dialog->open(&opener);
    QApplication::processEvents();
    auto *body = dialog->findChild<QScrollArea *>(QStringLiteral("dialogBody"));
    ASSERT_NE(body, nullptr);
    EXPECT_FALSE(body->verticalScrollBar()->isVisible());
    // heightForWidth gives the height the text needs at the width the label was given. A label
    // lower than that would lose its last line without any scroll bar to tell of it.
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "cut short";
    // findChild returns the first action added, which is Cancel. The answer does not matter; the
    // dialog has to be gone before the next length is tried.
    dialog->findChild<QPushButton *>(QStringLiteral("dialogAction"))->click();
    QCoro::waitFor(answer);
  }
}

// Dialogs of a few words and of a paragraph share their bounds and their type: the short one's
// title stays on one line, the long one wraps within the common maximum.
TEST(ShellElements, DialogsSizeToTheirContentWithinCommonBounds) {
  applyKitStyle(TmPalette::light());
  QWidget opener;
  opener.resize(1000, 700);
  opener.show();
  const struct {
    const char *title;
    const char *text;
  } cases[] = {
      {"Remove from chat list?", "Ada"},
      {"Rotate keys?",
       "New keys are made for this identity and the old ones are retired. Contacts that have not seen the "
       "new keys yet keep writing to the old ones until they do, and signatures made before stay valid. "
       "This cannot be undone."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.title);
    auto *dialog = new Dialog(QString::fromUtf8(c.title));
    auto *label = new QLabel(QString::fromUtf8(c.text));
    label->setWordWrap(true);
    dialog->content()->addWidget(label);
    dialog->addAction(QStringLiteral("Cancel"), false);
    dialog->addAction(QStringLiteral("Remove"), true, Dialog::ActionRole::destructive);
    auto answer = dialog->open(&opener);
    QApplication::processEvents();
    EXPECT_GE(dialog->width(), Dialog::kMinWidth);
    EXPECT_LE(dialog->width(), Dialog::kMaxWidth);
    auto *title = dialog->findChild<QLabel *>(QStringLiteral("dialogTitle"));
    ASSERT_NE(title, nullptr);
    // At a practically unlimited width the title takes one line, so an equal height means that it
    // was not wrapped at its real width.
    EXPECT_EQ(title->height(), title->heightForWidth(QWIDGETSIZE_MAX)) << "the title wraps";
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "cut short";
    EXPECT_EQ(label->font().pointSizeF(), textRoleSize(TextRole::body))
        << "a plain text reads as running text";
    // What comes later and needs more than the common minimum widens the dialog.
    auto *wide = new QWidget;
    // The widget is 60 pixels wider than the minimum and is added while the dialog is open, so the
    // dialog has to grow after its first size was settled.
    wide->setFixedSize(Dialog::kMinWidth + 60, 10);
    dialog->content()->addWidget(wide);
    // Adding a widget posts a layout request, and handling that can post further ones. Several
    // turns of the loop let the new width settle.
    for (int i = 0; i < 3; ++i)
      QApplication::processEvents();
    EXPECT_GE(dialog->width(), wide->width()) << "cut off at the side";
    dialog->finish(false);
    QCoro::waitFor(answer);
  }
}

// What has the keyboard is shown by the button's border alone: the row above its label is the
// page's ground from border to border, without the platform's focus box.
TEST(ShellElements, AButtonFocusedFromTheKeyboardShowsNoFocusBoxInside) {
  applyKitStyle(TmPalette::light());
  QWidget window;
  auto *row = new QHBoxLayout(&window);
  auto *field = new QLineEdit;
  row->addWidget(field);
  QPushButton *button = makeButton(QStringLiteral("Generate"), ButtonKind::tonal);
  row->addWidget(button);
  window.show();
  // Keyboard focus takes effect in the active window, so the window is activated before the field
  // is given the focus.
  QApplication::setActiveWindow(&window);
  field->setFocus();
  // The focus has to arrive by the Tab key: styles can draw their focus box for keyboard focus
  // alone, and a plain setFocus on the button might not bring it out.
  QTest::keyClick(field, Qt::Key_Tab);
  ASSERT_TRUE(button->hasFocus());
  // The picture is taken from the window, not from the button, so the page's ground behind the
  // button is part of it.
  const QImage shot = window.grab(button->geometry()).toImage();
  const QColor ground = QColor::fromRgba(TmPalette::light().background);
  // This row lies just above the label's letters. With a button 36 high and an ascent of 14 it is
  // 18 - 7 - 3 = 8.
  const int y = shot.height() / 2 - QFontMetrics(button->font()).ascent() / 2 - 3;
  // Four pixels at either end are left out for the border. The assertion stops at the first wrong
  // pixel instead of reporting the whole row.
  for (int x = 4; x < shot.width() - 4; ++x)
    ASSERT_EQ(shot.pixelColor(x, y), ground) << "x " << x;
}

TEST(ShellElements, OnlyMessageTextFollowsTheMessageSize) {
  const struct {
    ChatText role;
    bool scales;
  } cases[] = {
      {ChatText::message, true}, {ChatText::composer, false}, {ChatText::linkTitle, false},
      {ChatText::sender, false}, {ChatText::linkBody, false}, {ChatText::meta, false},
      {ChatText::day, false},
  };
  for (const auto &c : cases) {
    const double plain = chatTextFont(c.role).pointSizeF();
    const double large = chatTextFont(c.role, 1.15).pointSizeF();
    EXPECT_GT(plain, 0) << int(c.role);
    // A scaled size is a floating-point product and is compared with a tolerance. For the other
    // roles the scale must not enter at all, so their sizes have to be exactly equal.
    if (c.scales)
      EXPECT_NEAR(large, plain * 1.15, 1e-9) << int(c.role);
    else
      EXPECT_EQ(large, plain) << int(c.role);
  }
}

// The drop-down's arrow stands alone on the field: every pixel at the control's end is the
// field, the text colour or a blend of the two (no bevelled button of the platform style), and
// the arrow is there.
TEST(ShellElements, ADropDownDrawsItsArrowOnTheFieldInEveryPalette) {
  // How far c lies from the nearest blend of a and b, per channel at most.
  const auto offBlend = [](QColor c, QColor a, QColor b) {
    // d leads from a to b and v from a to c. Projecting v on d gives t, the share of b in the
    // nearest blend, kept between 0 and 1. With black, white and c = (0.5, 0.5, 0.6), t is 1.6 / 3
    // = 0.533 and the result 0.067, which is just within the limit used below.
    const double d[3] = {b.redF() - a.redF(), b.greenF() - a.greenF(), b.blueF() - a.blueF()};
    const double v[3] = {c.redF() - a.redF(), c.greenF() - a.greenF(), c.blueF() - a.blueF()};
    // The two colours must differ: if they were equal this would be 0, and t would come out as not
    // a number.
    const double len = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const double t = std::clamp((v[0] * d[0] + v[1] * d[1] + v[2] * d[2]) / len, 0.0, 1.0);
    double off = 0;
    for (int i = 0; i < 3; ++i)
      off = std::max(off, std::abs(v[i] - t * d[i]));
    return off;
  };
  for (const bool high : {false, true}) {
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
      const TmPalette &palette = TmPalette::of(b, high);
      applyKitStyle(palette);
      DropDown box;
      box.addItems({QStringLiteral("Exact host"), QStringLiteral("Base domain")});
      box.resize(240, box.sizeHint().height());
      const QImage shot = box.grab().toImage();
      const QColor field = QColor::fromRgba(palette.field), text = QColor::fromRgba(palette.textPrimary);
      double worst = 0;
      bool arrow = false;
      // Only the control's end is scanned, less a margin of 4 for the border: at a width of 240
      // these are the columns 214 to 235. The item's text must not reach into them.
      for (int x = shot.width() - 26; x < shot.width() - 4; ++x)
        for (int y = 4; y < shot.height() - 4; ++y) {
          const QColor c = shot.pixelColor(x, y);
          worst = std::max(worst, offBlend(c, field, text));
          // One pixel close to the text colour is enough. Without this check an empty field would
          // pass, since every pixel of it is a perfect blend.
          arrow = arrow || std::abs(c.lightnessF() - text.lightnessF()) < 0.15;
        }
      // The slack of 0.08 is about 20 of 255 steps in the worst channel.
      EXPECT_LT(worst, 0.08) << int(b) << high;
      EXPECT_TRUE(arrow) << int(b) << high;
    }
  }
  // The loop ends on the dark high-contrast palette; later tests in the process get the light one
  // instead.
  applyKitStyle(TmPalette::light());
}

TEST(AvatarLook, AccentForTable) {
  // Repeats the rule expected of Avatar::accentFor: a hash that multiplies by 31 and adds each
  // UTF-16 unit, cut to 31 bits at every step, then taken modulo the seven colours. Masking just
  // once at the end would do as well, since the lower bits do not depend on the upper ones.
  auto accent = [](const QString &id) {
    quint32 h = 0;
    for (QChar c : id)
      h = (h * 31u + c.unicode()) & 0x7FFFFFFFu;
    return h % 7;
  };
  const quint32 table[7] = {0xFF8E8E93, 0xFF5E5CE6, 0xFF30B0C7, 0xFF32D74B,
                            0xFFFF9F0A, 0xFFFF375F, 0xFFBF5AF2};
  // An empty id leaves the hash at 0 and so gets the first colour.
  EXPECT_EQ(Avatar::accentFor(QString()), table[0]);
  EXPECT_EQ(Avatar::accentFor(QStringLiteral("a")), table[97 % 7]); // 97 % 7 = 6
  // 97 * 31 + 98 is 3105, which leaves 4 when divided by 7, so this id gets the fifth colour.
  EXPECT_EQ(Avatar::accentFor(QStringLiteral("ab")), table[(97 * 31 + 98) % 7]);
  // A long id overflows 32 bits many times over; the mask keeps h non-negative.
  const QString longId = QStringLiteral("bafyreigh2akiscaildcqabsyg3dfr6chu3fgpregiymsck7e7aqa4s52zy");
  EXPECT_EQ(Avatar::accentFor(longId), table[accent(longId)]);
  // Every entry of the table is reachable.
  QSet<quint32> seen;
  // The codes of the digits 0 to 6 are 48 to 54, seven in a row, so the first seven ids already
  // reach every remainder. A set of exactly seven also shows that no colour from outside the table
  // turns up.
  for (int i = 0; i < 200; ++i)
    seen.insert(Avatar::accentFor(QString::number(i)));
  EXPECT_EQ(seen.size(), 7);
}

TEST(AvatarLook, InitialsFor) {
  // One word gives its first two characters, several words the first character of the first and of
  // the last, and a name of nothing but spaces a question mark. So "ann marie smith" becomes AS
  // and the middle name is left out. The literal is split before "dyke" because the d would
  // otherwise be read as part of the hex escape in front of it.
  const std::pair<QString, QString> cases[] = {
      {QString(), QStringLiteral("?")},
      {QStringLiteral("   \t "), QStringLiteral("?")},
      {QStringLiteral("a"), QStringLiteral("A")},
      {QStringLiteral("alice"), QStringLiteral("AL")},
      {QStringLiteral("  ann   marie  smith "), QStringLiteral("AS")},
      {QStringLiteral("Bob\tDylan"), QStringLiteral("BD")},
      // Any Unicode space separates words, as it is trimmed at the ends.
      {QString::fromUtf8("ann\xC2\xA0lee"), QStringLiteral("AL")},
      {QString::fromUtf8("\xE3\x80\x80jo\xE3\x80\x80van\xE3\x80\x80"
                         "dyke"),
       QStringLiteral("JD")},
      // Whole characters: a surrogate pair and a combining mark are never cut.
      {QString::fromUtf8("\xF0\x9F\x98\x80"), QString::fromUtf8("\xF0\x9F\x98\x80")},
      {QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x81x"),
       QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x81")},
      {QString::fromUtf8("\xF0\x9F\x98\x80 zed"), QString::fromUtf8("\xF0\x9F\x98\x80Z")},
      {QString::fromUtf8("e\xCC\x81mile"), QString::fromUtf8("E\xCC\x81M")},
  };
  for (const auto &[name, expected] : cases)
    EXPECT_EQ(Avatar::initialsFor(name), expected) << name.toStdString();
}

} // namespace
