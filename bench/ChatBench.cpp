// The one-to-one conversation with a long thread (not run by ctest):
//   QT_QPA_PLATFORM=offscreen build/bin/chat_bench [messages]
// Opens the conversation page of a thread of `messages` (100,000) twenty times, alternated with
// the anchor, the page of a 1,000-message thread in the same store, and times each from the
// page's construction to its first painted frame; then, with the long thread open, times 100
// single incoming messages from the store change to a synchronous repaint of the list. It also
// times the store's read of the whole long thread, which the open no longer makes.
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
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  constexpr int kAnchorCount = 1000;
  QTemporaryDir dir;
  platform::Preferences::instance().setStorageDirForTesting(dir.filePath(QStringLiteral("prefs")));
  TmColors::setActive(TmPalette::light());
  MessagingStore &store = MessagingStore::instance();
  runTask(store.load());
  const QString owner = QStringLiteral("11111111-2222-4333-8444-555555555555");
  const QString peer = QStringLiteral("ab01").repeated(24);
  const QString anchorPeer = QStringLiteral("cd02").repeated(24);
  const Contact contact{owner, peer, QStringLiteral("Alice"), true, true};
  const Contact anchorContact{owner, anchorPeer, QStringLiteral("Bea"), true, true};
  auto fill = [&](const Contact &c, int n) {
    runTask(store.batch([&]() -> QCoro::Task<void> {
      co_await store.addOrUpdateContact(c);
      for (int i = 0; i < n; ++i) {
        const bool mine = i % 3 == 0;
        const MessageRecord m = benchsupport::message(
            owner, c.vladHex,
            i % 7 == 0 ? QStringLiteral("A longer message %1 that wraps onto a second line in a bubble of "
                                        "the conversation, as real threads have some.")
                             .arg(i)
                       : QStringLiteral("Message number %1 about the weekend.").arg(i),
            mine, benchsupport::historyTime(i), mine);
        co_await store.addMessage(m);
      }
    }));
  };
  fill(contact, count);
  fill(anchorContact, kAnchorCount);
  ChatTransport quiet = ChatTransport::messaging();
  quiet.refresh = [](OwnerContext) -> QCoro::Task<int> { co_return 0; };
  quiet.sendControl = [](OwnerContext, QString, QString) -> QCoro::Task<void> { co_return; };

  auto openOnce = [&](const Contact &c, int n) {
    QElapsedTimer t;
    t.start();
    auto *page = new LiveConversationPage(
        quiet, OwnerContext{QStringLiteral("/folder"), owner, QStringLiteral("/boot")}, c);
    page->resize(860, 760);
    page->show();
    page->repaint();
    const double ms = t.nsecsElapsed() / 1e6;
    // The frame counted is one that shows the end of the thread.
    MessageListView *shown = page->view()->list();
    const QRect last = shown->bubbleRect(shown->messageCount() - 1);
    if (!isNearBottom(shown) || !shown->viewport()->rect().contains(last))
      std::fprintf(stderr, "the first frame does not show the newest message\n");
    if (shown->messageCount() != n)
      std::fprintf(stderr, "page counts %d messages\n", shown->messageCount());
    delete page;
    QApplication::processEvents();
    return ms;
  };
  std::vector<double> open, anchor;
  for (int r = 0; r < 20; ++r) {
    anchor.push_back(openOnce(anchorContact, kAnchorCount));
    open.push_back(openOnce(contact, count));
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

  // The whole thread read from the store, as the open did before it read only its end.
  std::vector<double> readAll;
  for (int r = 0; r < 5; ++r) {
    QElapsedTimer t;
    t.start();
    const qsizetype n = store.messagesWith(owner, peer).size();
    readAll.push_back(t.nsecsElapsed() / 1e6);
    if (n < count)
      std::fprintf(stderr, "the store read %lld messages\n", static_cast<long long>(n));
  }
  std::printf("messages %d, anchor %d\n", count, kAnchorCount);
  std::printf("open the conversation -> first frame: median %.2f ms, p90 %.2f ms, max %.2f ms\n",
              percentile(open, 0.5), percentile(open, 0.9), percentile(open, 1.0));
  std::printf("anchor, open the %d-message conversation: median %.2f ms, p90 %.2f ms, max %.2f ms\n",
              kAnchorCount, percentile(anchor, 0.5), percentile(anchor, 0.9), percentile(anchor, 1.0));
  std::printf("open / anchor (medians): %.2f x\n", percentile(open, 0.5) / percentile(anchor, 0.5));
  std::printf("incoming message -> list repainted: median %.2f ms, p90 %.2f ms, max %.2f ms\n",
              percentile(incoming, 0.5), percentile(incoming, 0.9), percentile(incoming, 1.0));
  std::printf("the store's read of the whole thread (not made by the open): median %.2f ms\n",
              percentile(readAll, 0.5));
  delete page;
  return 0;
}
