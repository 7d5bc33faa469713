// Two real "tallowmark" instances chatting through the headless peer under a virtual X server:
// each sets up its identity and adds the other by VLAD with the keyboard, B keeps the
// conversation open, A types "hello" and sends it with Return, B's open conversation shows it
// (its store and its window), B's reply comes back to A, and A's bubble is marked read (read
// receipts on). Every wait is bounded; every process started here is killed at the end.
#include "AppE2E.h"

#include "base/store/StoreJournal.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRegularExpression>

#include <tuple>

namespace {

class ChatE2E : public AppE2E {
protected:
  // The instance's chat store as stored: the text, whether one file or in parts, and the
  // journal beside it.
  QByteArray storeBytes(const QString &instance) {
    const QString text = dataDir() + "/preferences/tm.inst." + instance + ".tm_messaging_v1.value";
    QByteArray all;
    try {
      if (auto stored = tallowmark::StoreJournal::readStored(text))
        all += QByteArray(stored->view().data(), qsizetype(stored->size()));
    } catch (const std::exception &) {
      // Read while the program replaces its parts: the next try reads them.
    }
    QFile journal(tallowmark::StoreJournal(text).journalPath());
    if (journal.open(QIODevice::ReadOnly))
      all += journal.readAll();
    return all;
  }
  bool waitForStore(const QString &instance, const QRegularExpression &what, int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      if (what.match(QString::fromUtf8(storeBytes(instance))).hasMatch())
        return true;
      pump(200);
    }
    return false;
  }

  // Messages → Add contact, the nickname and the VLAD typed, Return to resolve and add; then
  // the new conversation opened from the chat list.
  void addAndOpen(const XWin &win, const QString &instance, const QString &nickname, const QString &vlad) {
    // The window takes input a moment after the set-up closes: clicked until Messages is the
    // section shown (its rail button stands on a white tile).
    for (int tries = 0; tries < 20 && x.grab(win.id).pixel(14, kMessagesRail.y()) != qRgb(255, 255, 255);
         ++tries) {
      x.focus(win.id);
      x.click(win.id, kMessagesRail.x(), kMessagesRail.y());
      pump(500);
    }
    shoot(win, "e2e-chat-" + instance + "-messages.png");
    x.click(win.id, kAddContact.x(), kAddContact.y());
    pump(800);
    x.type(nickname);
    x.key("Return");
    x.type(vlad);
    shoot(win, "e2e-chat-" + instance + "-add-contact.png");
    x.key("Return");
    ASSERT_TRUE(waitForStore(instance, QRegularExpression("\"vladHex\":\"" + vlad + "\""), 30000))
        << logs[shown].toStdString();
    pump(800);
    x.click(win.id, kFirstChat.x(), kFirstChat.y());
    pump(800);
    shoot(win, "e2e-chat-" + instance + "-open.png");
  }

  // The "Add contact" button of the chat list's header, and its first row.
  const QPoint kAddContact{345, 47};
  const QPoint kMessagesRail{34, 171};
  const QPoint kShareIdentity{309, 47};
  const QPoint kFirstChat{240, 152};
  // The composer's field, right of where a message bar may stand for a while.
  const QPoint kComposer{1050, 812};
  static constexpr int kConversationLeft = 420;
};

TEST_F(ChatE2E, TwoInstancesAddEachOtherChatAndSeeTheReadMark) {
  const QString bootstrap = startPeer();
  ASSERT_FALSE(bootstrap.isEmpty()) << "the headless peer did not start";
  // Read receipts on (a setting of the second messaging set, read only when that is marked);
  // B in the dark theme, so the screenshots show both.
  const QJsonObject receipts{{"defaultPeer", bootstrap}, {"messagingExtrasV2", true}, {"readReceipts", true}};
  QJsonObject dark = receipts;
  dark["themeMode"] = "dark";
  storeSettings("a", receipts);
  storeSettings("b", dark);

  const QJsonObject a = setUpIdentity("a", "Ada");
  ASSERT_FALSE(a.isEmpty());
  QProcess *appA = shown;
  const XWin winA = shownWindow;
  const QJsonObject b = setUpIdentity("b", "Bea");
  ASSERT_FALSE(b.isEmpty());
  QProcess *appB = shown;
  const XWin winB = shownWindow;
  const QString vladA = a["vladHex"].toString(), vladB = b["vladHex"].toString();

  // B opens its conversation with A first, so the message arrives in an open conversation.
  addAndOpen(winB, "b", "Ada", vladA);
  if (HasFatalFailure())
    return;
  const QImage before = x.grab(winB.id);
  shown = appA;
  addAndOpen(winA, "a", "Bea", vladB);
  if (HasFatalFailure())
    return;
  x.click(winA.id, kComposer.x(), kComposer.y());
  x.type("hello");
  x.key("Return");
  ASSERT_TRUE(waitForStore("a", QRegularExpression("\"body\":\"hello\",\"mine\":true"), 30000))
      << logs[appA].toStdString();

  ASSERT_TRUE(waitForStore("b", QRegularExpression("\"body\":\"hello\",\"mine\":false"), 45000))
      << logs[appB].toStdString();
  // Raised first: without a window manager a covered window grabs black.
  x.focus(winB.id);
  pump(1500);
  const QImage after = x.grab(winB.id);
  shoot(winB, "e2e-chat-b-received.png");
  // An incoming bubble now stands at the leading side of B's conversation, where there was
  // nothing (the area under the header, right of the chat list).
  const QRect leading(kConversationLeft, 110, 200, 150);
  EXPECT_NE(before.copy(leading), after.copy(leading)) << "B's conversation shows the message";

  x.focus(winB.id);
  x.click(winB.id, kComposer.x(), kComposer.y());
  x.type("hi Ada");
  x.key("Return");
  ASSERT_TRUE(waitForStore("a", QRegularExpression("\"body\":\"hi Ada\",\"mine\":false"), 45000))
      << logs[appA].toStdString();
  // B read "hello" in its open conversation: A's copy is marked read.
  const QRegularExpression readMark("\"body\":\"hello\",\"mine\":true[^}]*\"read\":true");
  EXPECT_TRUE(waitForStore("a", readMark, 45000))
      << storeBytes("a").toStdString() << logs[appB].toStdString();
  x.focus(winA.id);
  pump(1000);
  shoot(winA, "e2e-chat-a-read.png");

  // The share sheet with the QR code, light (A) and dark (B); it closes with Escape.
  for (const auto &[win, app, name] : {std::tuple{winA, appA, "a"}, std::tuple{winB, appB, "b"}}) {
    x.focus(win.id);
    x.click(win.id, kShareIdentity.x(), kShareIdentity.y());
    const auto sheet = waitForDialog(app, "Share my identity", 5000);
    shootScreen(QStringLiteral("e2e-chat-%1-share.png").arg(name));
    if (sheet)
      x.key("Escape");
    pump(300);
  }
}

} // namespace

int main(int argc, char **argv) {
  return runTestsOnOwnXServer(argc, argv);
}
