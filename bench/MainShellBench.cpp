// The main window's cost of one incoming message (not run by ctest):
//   QT_QPA_PLATFORM=offscreen build/bin/main_shell_bench [messages]
// Fills the store with the messages over 200 contacts, shows the main window on Messages, then
// times 100 single incoming messages: the store change, the window's rebuild and a synchronous
// repaint of the conversation list, all on the UI thread. The anchor, measured in the same
// run, builds the conversations the way a full scan does: every message of every contact.
#include "activity/ActivityStore.h"
#include "app/TmApp.h"
#include "identity/IdentityController.h"
#include "messaging/ChatTransport.h"
#include "messaging/MessagingStore.h"
#include "messaging/ui/ChatListView.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "settings/SettingsController.h"
#include "shell/ConversationList.h"
#include "shell/ui/MainShell.h"

#include "BenchSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListView>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tallowmark;
using benchsupport::percentile;
using benchsupport::runTask;

int main(int argc, char **argv) {
  benchsupport::useOffscreenUnlessSet();
  QApplication app(argc, argv);
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  constexpr int kContacts = 200;
  QTemporaryDir dir;
  platform::Preferences::instance().setStorageDirForTesting(dir.filePath(QStringLiteral("prefs")));
  auto &ids = IdentityController::instance();
  ids.setAppDataDirForTesting(dir.filePath(QStringLiteral("data")));
  runTask(ids.load());
  runTask(SettingsController::instance().load());
  runTask(ActivityStore::instance().load());
  MessagingStore &store = MessagingStore::instance();
  runTask(store.load());
  const IdentityRecord me = runTask(ids.addIdentity(QStringLiteral("Me"), QStringLiteral("personal")));
  const QString owner = me.id;
  std::vector<QString> peers;
  for (int i = 0; i < kContacts; ++i)
    peers.push_back(benchsupport::hexOf(i, 76));
  benchsupport::fillHistory(store, owner, peers, count);

  auto *shell = new MainShell(ChatTransport::messaging());
  TmFrame frame(shell, ThemeMode::light);
  frame.resize(1200, 820);
  frame.show();
  QApplication::processEvents();
  shell->go(Section::message);
  QApplication::processEvents();
  ChatListView *list = nullptr;
  for (auto *l : frame.findChildren<ChatListView *>())
    if (l->isVisible())
      list = l;
  if (!list) {
    std::fprintf(stderr, "no conversation list shown\n");
    return 1;
  }

  std::vector<double> perMessage;
  for (int i = 0; i < 100; ++i) {
    const MessageRecord m =
        benchsupport::message(owner, peers[(i * 37) % kContacts], QStringLiteral("Incoming %1").arg(i), false,
                              Clock::instance().stamp());
    QElapsedTimer t;
    t.start();
    runTask(store.addMessage(m));
    QApplication::processEvents();
    list->listView()->viewport()->repaint();
    perMessage.push_back(t.nsecsElapsed() / 1e6);
  }

  // Anchor: the conversations built from every message of every contact.
  std::vector<double> fullScan;
  for (int r = 0; r < 10; ++r) {
    QElapsedTimer t;
    t.start();
    qsizetype seen = 0;
    for (const Contact &c : store.chatContacts(owner)) {
      const QList<MessageRecord> all = store.messagesWith(owner, c.vladHex);
      QList<ChatMessage> messages;
      messages.reserve(all.size());
      for (const MessageRecord &rec : all)
        messages.append(ChatMessage{chatMessageText(rec.body, rec.error), rec.time, rec.mine});
      seen += messages.size();
    }
    fullScan.push_back(t.nsecsElapsed() / 1e6);
    if (seen < count)
      std::fprintf(stderr, "scan saw %lld\n", (long long)seen);
  }
  std::vector<double> listOnly;
  for (int r = 0; r < 50; ++r) {
    QElapsedTimer t;
    t.start();
    const auto convs = liveConversations(store, owner);
    listOnly.push_back(t.nsecsElapsed() / 1e6);
    if (convs.size() != kContacts)
      std::fprintf(stderr, "list has %lld\n", (long long)convs.size());
  }
  std::printf("messages %d, contacts %d\n", count, kContacts);
  std::printf("incoming message -> list repainted: median %.2f ms, p90 %.2f ms, max %.2f ms\n",
              percentile(perMessage, 0.5), percentile(perMessage, 0.9), percentile(perMessage, 1.0));
  std::printf("conversation list built from the thread index: median %.2f ms\n", percentile(listOnly, 0.5));
  std::printf("anchor, conversations from every message: median %.2f ms\n", percentile(fullScan, 0.5));
  store.flush();
  return 0;
}
