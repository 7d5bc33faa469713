// The one-to-one conversation with a long thread (not run by ctest):
//   QT_QPA_PLATFORM=offscreen build/bin/chat_bench [messages]
// Opens the conversation page of a 10,000-message thread twenty times and times each from the
// page's construction to its first painted frame; then, with one page open, times 100 single
// incoming messages from the store change to a synchronous repaint of the list. The anchor, in
// the same run, measures every bubble of the thread (what the open cost when the list measured
// every row before its first frame).
#include "messaging/ChatTransport.h"
#include "messaging/MessagingStore.h"
#include "messaging/ui/ChatLayout.h"
#include "messaging/ui/LiveConversationView.h"
#include "messaging/ui/MessageListView.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "settings/SettingsController.h"
#include "ui/Palette.h"

#include "BenchSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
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
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  QTemporaryDir dir;
  platform::Preferences::instance().setStorageDirForTesting(dir.filePath(QStringLiteral("prefs")));
  TmColors::setActive(TmPalette::light());
  MessagingStore &store = MessagingStore::instance();
  runTask(store.load());
  const QString owner = QStringLiteral("11111111-2222-4333-8444-555555555555");
  const QString peer = QStringLiteral("ab01").repeated(24);
  const Contact contact{owner, peer, QStringLiteral("Alice"), true, true};
  runTask(store.batch([&]() -> QCoro::Task<void> {
    co_await store.addOrUpdateContact(contact);
    for (int i = 0; i < count; ++i) {
      const bool mine = i % 3 == 0;
      const MessageRecord m = benchsupport::message(
          owner, peer,
          i % 7 == 0 ? QStringLiteral("A longer message %1 that wraps onto a second line in a bubble of "
                                      "the conversation, as real threads have some.")
                           .arg(i)
                     : QStringLiteral("Message number %1 about the weekend.").arg(i),
          mine, benchsupport::historyTime(i), mine);
      co_await store.addMessage(m);
    }
  }));
  ChatTransport quiet = ChatTransport::messaging();
  quiet.refresh = [](OwnerContext) -> QCoro::Task<int> { co_return 0; };
  quiet.sendControl = [](OwnerContext, QString, QString) -> QCoro::Task<void> { co_return; };

  std::vector<double> open;
  for (int r = 0; r < 20; ++r) {
    QElapsedTimer t;
    t.start();
    auto *page = new LiveConversationPage(
        quiet, OwnerContext{QStringLiteral("/folder"), owner, QStringLiteral("/boot")}, contact);
    page->resize(860, 760);
    page->show();
    page->repaint();
    open.push_back(t.nsecsElapsed() / 1e6);
    // The frame counted is one that shows the end of the thread.
    MessageListView *shown = page->view()->list();
    const QRect last = shown->bubbleRect(shown->messageCount() - 1);
    if (!isNearBottom(shown) || !shown->viewport()->rect().contains(last))
      std::fprintf(stderr, "the first frame does not show the newest message\n");
    if (page->view()->list()->messageCount() != count)
      std::fprintf(stderr, "page shows %d messages\n", page->view()->list()->messageCount());
    delete page;
    QApplication::processEvents();
  }

  auto *page = new LiveConversationPage(
      quiet, OwnerContext{QStringLiteral("/folder"), owner, QStringLiteral("/boot")}, contact);
  page->resize(860, 760);
  page->show();
  QApplication::processEvents();
  MessageListView *list = page->view()->list();
  std::vector<double> incoming;
  for (int i = 0; i < 100; ++i) {
    const MessageRecord m = benchsupport::message(owner, peer, QStringLiteral("Incoming %1").arg(i), false,
                                                  Clock::instance().stamp());
    QElapsedTimer t;
    t.start();
    runTask(store.addMessage(m));
    QApplication::processEvents();
    list->viewport()->repaint();
    incoming.push_back(t.nsecsElapsed() / 1e6);
  }

  // Anchor: every bubble of the thread measured, as the list did before its first frame when it
  // measured every row.
  std::vector<double> measureAll;
  for (int r = 0; r < 10; ++r) {
    const QList<BubbleData> &all = list->messages();
    QElapsedTimer t;
    t.start();
    double total = 0;
    for (const BubbleData &b : all)
      total += MessageBubble::measureHeight(b, list->bubbleWidth(), 1.0, nullptr);
    measureAll.push_back(t.nsecsElapsed() / 1e6);
    if (total <= 0)
      std::fprintf(stderr, "nothing measured\n");
  }
  std::printf("messages %d\n", count);
  std::printf("open the conversation -> first frame: median %.2f ms, p90 %.2f ms, max %.2f ms\n",
              percentile(open, 0.5), percentile(open, 0.9), percentile(open, 1.0));
  std::printf("incoming message -> list repainted: median %.2f ms, p90 %.2f ms, max %.2f ms\n",
              percentile(incoming, 0.5), percentile(incoming, 0.9), percentile(incoming, 1.0));
  std::printf("anchor, every bubble of the thread measured: median %.2f ms\n", percentile(measureAll, 0.5));
  delete page;
  return 0;
}
