/*
 * Pushes pages and opens dialogs, ends them in different ways and checks the result that the
 * waiting side gets. Pushing or opening returns a task; finish, Escape, popping or deleting the
 * page has to resolve it, either with the value given or with an invalid QVariant. QCoro::waitFor
 * runs the event loop until that happens, so a way out that fails to resolve its task shows as a
 * hang and not as a failed check. The later tests send the Return key and follow which button or
 * field takes it.
 */
#include "ui/Completion.h"
#include "ui/Dialog.h"
#include "ui/MessageBarHost.h"
#include "ui/Navigator.h"
#include "ui/Page.h"
#include "ui/Sheet.h"
#include "ui/Style.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace tallowmark;

namespace {

TEST(ShellNavigation, PushedPageResolvesWithItsResultOrNothing) {
  Navigator nav(new QLabel(QStringLiteral("root")));
  nav.resize(400, 300);
  nav.show();
  auto *page = new Page(QStringLiteral("Pick"), new QLabel(QStringLiteral("body")));
  auto pushed = nav.push(page);
  // The root counts as a level, so one pushed page makes a depth of 2.
  EXPECT_EQ(nav.depth(), 2);
  EXPECT_EQ(Navigator::of(page->body()), &nav);
  page->finish(QStringLiteral("chosen"));
  EXPECT_EQ(QCoro::waitFor(pushed).toString(), "chosen");
  EXPECT_EQ(nav.depth(), 1);

  // Leaving with Escape gives no result.
  auto *second = new Page(QStringLiteral("Leave"), new QLabel);
  auto left = nav.push(second);
  QTest::keyClick(second, Qt::Key_Escape);
  // An invalid QVariant means that no answer was given. An empty string or false would be valid,
  // so callers can tell leaving from a real answer.
  EXPECT_FALSE(QCoro::waitFor(left).isValid());

  // Popping to the root ends every waiting page.
  auto a = nav.push(new Page(QStringLiteral("A"), new QLabel));
  auto b = nav.push(new Page(QStringLiteral("B"), new QLabel));
  // One call has to resolve both tasks. If it ended the top page alone, the wait for the lower one
  // would not return.
  nav.popToRoot();
  EXPECT_FALSE(QCoro::waitFor(a).isValid());
  EXPECT_FALSE(QCoro::waitFor(b).isValid());
  // With the root alone left, pop must do nothing; the navigator would otherwise have no page to
  // show.
  nav.pop();
  EXPECT_EQ(nav.depth(), 1) << "the root stays";
}

TEST(ShellNavigation, EveryWaiterOfACompletionGetsItsResult) {
  auto done = Completion::create();
  // Both tasks are taken before the answer exists, so completing has to wake more than one waiter.
  auto first = done->wait();
  auto second = done->wait();
  done->complete(QStringLiteral("answer"));
  EXPECT_EQ(QCoro::waitFor(first).toString(), "answer");
  EXPECT_EQ(QCoro::waitFor(second).toString(), "answer");
  // And one that comes after the answer was delivered.
  EXPECT_EQ(QCoro::waitFor(done->wait()).toString(), "answer");
  EXPECT_EQ(done->result().toString(), "answer");
}

TEST(ShellNavigation, PageDeletedElsewhereStillResolves) {
  Navigator nav(new QLabel);
  auto *page = new QLabel(QStringLiteral("plain"));
  auto pushed = nav.push(page);
  // Deleting the page goes past both finish and pop, so the navigator has to notice the loss by
  // itself. The page is a plain QLabel here, so this cannot depend on anything in Page.
  delete page;
  EXPECT_FALSE(QCoro::waitFor(pushed).isValid());
}

TEST(ShellNavigation, PagesAndDialogsHaveTheirOwnMessageBar) {
  // Neither the page is pushed nor the dialog opened, so nobody takes them over and the test
  // deletes both itself. The host must be there from construction on.
  auto *page = new Page(QStringLiteral("P"), new QLabel);
  EXPECT_NE(MessageBarHost::of(page->body()), nullptr);
  auto *dialog = new Dialog(QStringLiteral("D"));
  EXPECT_NE(MessageBarHost::of(dialog), nullptr);
  EXPECT_NE(MessageBarHost::of(page->body()), MessageBarHost::of(dialog));
  delete page;
  delete dialog;
}

TEST(ShellNavigation, MessageBarGoesAfterFourSeconds) {
  QWidget owner;
  owner.resize(400, 300);
  auto *host = new MessageBarHost(&owner);
  owner.show();
  // A duration of 50 ms keeps the test short; the default is checked as a constant below. The wait
  // returns as soon as the bar is gone, and 2000 ms is merely the limit for a slow machine.
  host->showBar(QStringLiteral("Saved"), std::nullopt, 50);
  EXPECT_TRUE(host->isBarShown());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !host->isBarShown(); }, 2000));
  EXPECT_EQ(MessageBarHost::kDefaultDurationMs, 4000);
}

TEST(ShellNavigation, DialogAnswersAndDismissal) {
  QWidget window;
  window.show();
  auto *d = new Dialog(QStringLiteral("Delete?"));
  d->addAction(QStringLiteral("Cancel"), false);
  d->addAction(QStringLiteral("Delete"), true, Dialog::ActionRole::destructive);
  auto answer = d->open(&window);
  QApplication::processEvents();
  // The buttons come in the order they were added, so index 1 is Delete, whose value is true.
  d->findChildren<QPushButton *>("dialogAction")[1]->click();
  EXPECT_EQ(QCoro::waitFor(answer), QVariant(true));

  // Escape dismisses with no value; a busy dialog ignores it.
  auto *e = new Dialog(QStringLiteral("Esc"));
  // A QPointer turns null when its object is destroyed, so it can be asked safely after the dialog
  // may be gone.
  QPointer<Dialog> watch(e);
  auto dismissed = e->open(&window);
  QTest::keyClick(e, Qt::Key_Escape);
  EXPECT_FALSE(QCoro::waitFor(dismissed).isValid());
  // Deferred deletions are not carried out by an ordinary processEvents at this loop level, so
  // they are sent explicitly before the pointer is looked at.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watch.isNull()) << "the dialog deletes itself";

  auto *busy = new Dialog(QStringLiteral("Busy"));
  busy->setDismissible(false);
  auto pending = busy->open(&window);
  QTest::keyClick(busy, Qt::Key_Escape);
  QApplication::processEvents();
  // The Escape key must have left both the dialog and its task pending, so that finish below can
  // still supply the answer.
  EXPECT_TRUE(busy->isVisible());
  busy->setDismissible(true);
  busy->finish(QStringLiteral("done"));
  EXPECT_EQ(QCoro::waitFor(pending).toString(), "done");

  // The test hook answers the next dialog after it has been shown.
  Dialog::queueNextAnswerForTesting(QStringLiteral("scripted"));
  auto *hooked = new Sheet(QStringLiteral("Scripted sheet"), 520);
  EXPECT_EQ(hooked->maximumWidth(), 520);
  EXPECT_NE(hooked->findChild<QWidget *>("sheetHandle"), nullptr);
  EXPECT_EQ(QCoro::waitFor(hooked->open(&window)).toString(), "scripted");
  EXPECT_EQ(Dialog::lastTitleForTesting(), "Scripted sheet");
}

// A danger action is never what a lone key press answers, however the dialog adds it: the dialog
// opens on its safe action and Return answers that one.
TEST(ShellNavigation, ADialogWithADangerActionOpensOnItsSafeOne) {
  QWidget window;
  window.show();
  enum class Danger { destructiveRole, primaryStyledDanger, dangerFirst };
  for (const Danger how : {Danger::destructiveRole, Danger::primaryStyledDanger, Danger::dangerFirst}) {
    auto *d = new Dialog(QStringLiteral("Delete?"));
    QPushButton *del = nullptr;
    if (how == Danger::dangerFirst)
      del = d->addAction(QStringLiteral("Delete"), true, Dialog::ActionRole::destructive);
    QPushButton *cancel = d->addAction(QStringLiteral("Cancel"), false);
    if (how == Danger::destructiveRole)
      del = d->addAction(QStringLiteral("Delete"), true, Dialog::ActionRole::destructive);
    // The button turns into a danger one after addAction has returned with the primary role. A
    // choice of the default button made from the role alone would leave it answering to Return.
    if (how == Danger::primaryStyledDanger) {
      del = d->addAction(QStringLiteral("Delete"), true, Dialog::ActionRole::primary);
      setButtonKind(del, ButtonKind::danger);
    }
    auto answer = d->open(&window);
    QApplication::processEvents();
    // focusWidget() of the dialog names the child that has the focus or gets it once the window is
    // active, so this works without activating the window.
    EXPECT_EQ(d->focusWidget(), cancel) << int(how);
    EXPECT_FALSE(del->isDefault()) << int(how);
    QTest::keyClick(d, Qt::Key_Return);
    // False is the value of Cancel and a valid answer, unlike the invalid one after Escape.
    EXPECT_EQ(QCoro::waitFor(answer), QVariant(false)) << int(how);
  }
}

// Return answers a dialog of buttons with its primary action, presses a focused button itself,
// and in a field runs only the field's own action (never a second one through the button).
TEST(ShellNavigation, ReturnPressesThePrimaryActionOrTheFocusedOne) {
  QWidget window;
  window.show();
  enum class Start { asOpened, onCancel, onField };
  for (const Start start : {Start::asOpened, Start::onCancel, Start::onField}) {
    auto *d = new Dialog(QStringLiteral("Rotate keys?"));
    QLineEdit *field = nullptr;
    int fieldEnters = 0;
    if (start == Start::onField) {
      field = new QLineEdit(d);
      d->content()->addWidget(field);
      QObject::connect(field, &QLineEdit::returnPressed, [&] { ++fieldEnters; });
    }
    d->addAction(QStringLiteral("Cancel"), false);
    d->addAction(QStringLiteral("Rotate"), true, Dialog::ActionRole::primary);
    auto answer = d->open(&window);
    // The key below goes to the application's focus widget, which is null as long as no window is
    // active; hence the wait for activation.
    QApplication::setActiveWindow(d);
    ASSERT_TRUE(QTest::qWaitForWindowActive(d));
    if (start == Start::onCancel)
      d->findChildren<QPushButton *>("dialogAction")[0]->setFocus();
    if (field)
      field->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QApplication::processEvents();
    // Return in the field must not reach the primary button, so the dialog is still open and has
    // to be finished by hand before its task can be awaited.
    if (start == Start::onField) {
      EXPECT_EQ(fieldEnters, 1);
      EXPECT_TRUE(d->isVisible()) << "the field's action alone";
      d->finish(QStringLiteral("field"));
      EXPECT_EQ(QCoro::waitFor(answer), QVariant(QStringLiteral("field")));
      continue;
    }
    EXPECT_FALSE(d->isVisible()) << "Return pressed nothing";
    // After a failed check the dialog would still be open and the wait below would hang; finishing
    // it lets the failure be reported.
    if (d->isVisible())
      d->finish({});
    // As opened, Return picks Rotate with true; with the focus on Cancel it gives false.
    EXPECT_EQ(QCoro::waitFor(answer), QVariant(start == Start::asOpened));
  }
}

} // namespace
