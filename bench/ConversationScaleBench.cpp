// What one incoming message costs the open conversation of the main window, as the store and the
// thread grow (not run by ctest):
//   QT_QPA_PLATFORM=offscreen build/bin/conversation_scale_bench [stored] [thread]
// Two installations in one run, alternated twice: the anchor with 1,000 messages stored and a
// 1,000-message thread open, then the figure with `stored` messages (100,000) and a `thread`
// message (10,000) thread open. For each, the main window shows Messages at 1200 × 820 with the
// thread selected, and
// - 100 single incoming messages of that thread are timed on the UI thread from the store change
//   to a synchronous repaint of the window that shows the message;
// - 30 more arrive while Home covers the conversation, each timed from choosing Messages again to
//   the end of the first frame that shows it, the one the event loop paints for the section
//   shown again (its arrival while covered is timed apart), beside the same switch back to
//   Messages without a new message.
#include "activity/ActivityStore.h"
#include "app/TmApp.h"
#include "identity/IdentityController.h"
#include "messaging/ChatTransport.h"
#include "messaging/MessagingStore.h"
#include "messaging/ui/ChatListView.h"
#include "messaging/ui/LiveConversationView.h"
#include "messaging/ui/MessageListView.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "settings/SettingsController.h"
#include "shell/ui/MainShell.h"

#include "BenchSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <tuple>
#include <vector>

using namespace tallowmark;
using benchsupport::percentile;
using benchsupport::runTask;

namespace {

constexpr int kContacts = 200;

// Counts the paints of a widget.
struct ListPaints : QObject {
  explicit ListPaints(QWidget *w) { w->installEventFilter(this); }
  bool eventFilter(QObject *, QEvent *e) override {
    if (e->type() == QEvent::Paint)
      ++count;
    return false;
  }
  int count = 0;
};

struct Figures {
  std::vector<double> visible, shown, covered, switchOnly;
};

Figures measure(int stored, int thread) {
  QTemporaryDir dir;
  platform::Preferences::instance().setStorageDirForTesting(dir.filePath(QStringLiteral("prefs")));
  auto &ids = IdentityController::instance();
  ids.resetForTesting();
  ids.setAppDataDirForTesting(dir.filePath(QStringLiteral("data")));
  runTask(ids.load());
  runTask(SettingsController::instance().load());
  runTask(ActivityStore::instance().load());
  MessagingStore &store = MessagingStore::instance();
  store.resetForTesting();
  runTask(store.load());
  const IdentityRecord me = runTask(ids.addIdentity(QStringLiteral("Me"), QStringLiteral("personal")));
  const QString owner = me.id;
  std::vector<QString> peers;
  for (int i = 1; i < kContacts; ++i)
    peers.push_back(benchsupport::hexOf(i, 76));
  const QString open = benchsupport::hexOf(0, 76);
  benchsupport::fillHistory(store, owner, peers, stored - thread);
  benchsupport::fillHistory(store, owner, {open}, thread);
  // Read before: the conversation opens at its end, where the arrivals show (with the thread
  // unread it would open at the unread line, far back, and read only the rows there).
  runTask(store.markThreadRead(owner, open));

  Figures f;
  {
    auto *shell = new MainShell(ChatTransport::messaging());
    TmFrame frame(shell, ThemeMode::light);
    frame.resize(1200, 820);
    frame.show();
    QApplication::processEvents();
    shell->go(Section::message);
    QApplication::processEvents();
    for (const Conversation &c : shell->conversations())
      if (c.threadKey == open)
        shell->openConversation(c);
    QApplication::processEvents();
    LiveConversationView *view = frame.findChild<LiveConversationView *>();
    if (!view || !view->isVisible()) {
      std::fprintf(stderr, "no conversation shown\n");
      std::exit(1);
    }
    auto shows = [&](const QString &body) {
      const auto &messages = view->list()->messages();
      return view->isVisible() && !messages.isEmpty() && messages.last().text == body;
    };
    // Coming back to Messages paints the whole section in the event loop: that frame is the
    // first that shows the message, and the clock stops with it. Only when the loop painted no
    // list is the window repainted for it.
    ListPaints listPaints(view->list()->viewport());
    auto firstFrame = [&] {
      listPaints.count = 0;
      QApplication::processEvents();
      if (listPaints.count == 0)
        frame.repaint();
    };
    for (int i = 0; i < 100; ++i) {
      const QString body = QStringLiteral("Incoming %1").arg(i);
      const MessageRecord m = benchsupport::message(owner, open, body, false, Clock::instance().stamp());
      QElapsedTimer t;
      t.start();
      runTask(store.addMessage(m));
      QApplication::processEvents();
      frame.repaint();
      f.visible.push_back(t.nsecsElapsed() / 1e6);
      if (!shows(body))
        std::fprintf(stderr, "message %d not shown\n", i);
    }
    for (int i = 0; i < 30; ++i) {
      shell->go(Section::dashboard);
      QApplication::processEvents();
      QElapsedTimer t;
      t.start();
      shell->go(Section::message);
      firstFrame();
      f.switchOnly.push_back(t.nsecsElapsed() / 1e6);
    }
    for (int i = 0; i < 30; ++i) {
      shell->go(Section::dashboard);
      QApplication::processEvents();
      const QString body = QStringLiteral("While covered %1").arg(i);
      const MessageRecord m = benchsupport::message(owner, open, body, false, Clock::instance().stamp());
      QElapsedTimer arrival;
      arrival.start();
      runTask(store.addMessage(m));
      QApplication::processEvents();
      f.covered.push_back(arrival.nsecsElapsed() / 1e6);
      QElapsedTimer t;
      t.start();
      shell->go(Section::message);
      firstFrame();
      f.shown.push_back(t.nsecsElapsed() / 1e6);
      if (!shows(body))
        std::fprintf(stderr, "covered message %d not shown\n", i);
    }
  }
  store.flush();
  return f;
}

void report(const char *what, const std::vector<double> &v) {
  std::printf("  %s: median %.2f ms, p90 %.2f ms, max %.2f ms\n", what, percentile(v, 0.5),
              percentile(v, 0.9), percentile(v, 1.0));
}

} // namespace

int main(int argc, char **argv) {
  benchsupport::useOffscreenUnlessSet();
  QApplication app(argc, argv);
  const int stored = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int thread = argc > 2 ? std::atoi(argv[2]) : 10000;
  // Two rounds each, alternated, so a change of the machine's load meets both.
  Figures anchor, figure;
  for (int round = 0; round < 2; ++round) {
    for (const auto &[into, s, t] : {std::tuple{&anchor, 1000, 1000}, std::tuple{&figure, stored, thread}}) {
      const Figures f = measure(s, t);
      for (const auto &[to, from] :
           {std::pair{&into->visible, &f.visible}, std::pair{&into->shown, &f.shown},
            std::pair{&into->covered, &f.covered}, std::pair{&into->switchOnly, &f.switchOnly}})
        to->insert(to->end(), from->begin(), from->end());
    }
  }
  for (const auto &[name, f] :
       {std::pair{"anchor: 1000 stored, 1000-message thread", &anchor}, std::pair{"figure", &figure}}) {
    std::printf("%s\n", name);
    report("incoming, thread visible -> repainted", f->visible);
    report("arrival while covered", f->covered);
    report("covered, then shown -> first frame", f->shown);
    report("Home, then Messages without a new message -> first frame", f->switchOnly);
  }
  std::printf("figure (%d stored, %d-message thread) / anchor, incoming visible: %.2f x\n", stored, thread,
              percentile(figure.visible, 0.5) / percentile(anchor.visible, 0.5));
  std::printf("covered then shown / visible at arrival (figure): %.2f x\n",
              percentile(figure.shown, 0.5) / percentile(figure.visible, 0.5));
  return 0;
}
