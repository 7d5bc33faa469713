#include "AppMain.h"

#include "FillServiceWiring.h"
#include "KeyringMigration.h"
#include "StandaloneScreens.h"
#include "StoreProblemsBar.h"
#include "TmApp.h"
#include "activity/ActivityStore.h"
#include "backup/BackupService.h"
#include "backup/ui/BackupsPage.h"
#include "base/ErrorText.h"
#include "base/StartupLog.h"
#include "base/store/StoreError.h"
#include "identity/AppInstance.h"
#include "identity/IdentityController.h"
#include "messaging/GroupMessaging.h"
#include "messaging/MessagingStore.h"
#include "notify/NotificationService.h"
#include "peers/PeerAutowire.h"
#include "peers/PeerNodeController.h"
#include "platform/AppFocus.h"
#include "settings/SettingsController.h"
#include "shell/WindowTitle.h"
#include "ui/ErrorSnack.h"
#include "ui/MessageBarHost.h"
#include "ui/Navigator.h"
#include "update/AppUpdater.h"
#include "update/ui/AppUpdatePrompt.h"

#include "ambrel/Ambrel.h"
#include "platform/http/HttpClient.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace tallowmark {

namespace {

RootPresenter &presenter() {
  static RootPresenter p;
  return p;
}

std::vector<std::function<void()>> &afterFirstFrame() {
  static std::vector<std::function<void()>> list;
  return list;
}

void runAfterFirstFrame() {
  auto pending = std::move(afterFirstFrame());
  afterFirstFrame().clear();
  for (auto &fn : pending)
    fn();
}

// Waits for the next paint of any widget of the root's window (the host's window, once the root
// is presented in it), writes its line to the start-up log and runs `then`. The first frame is
// the first paint of any widget: a page shown over the root at once (the first identity's
// set-up) can keep the root itself from ever painting. A window that is never painted (started
// hidden) still gets its work done after a while.
class PaintWatcher : public QObject {
public:
  static constexpr int kLongestWaitMs = 3000;

  PaintWatcher(QWidget *root, const char *line, std::function<void()> then)
      : QObject(root), m_root(root), m_line(line), m_then(std::move(then)) {
    qApp->installEventFilter(this);
    QTimer::singleShot(kLongestWaitMs, this, [this] { done(); });
  }
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (!m_seen && event->type() == QEvent::Paint && watched->isWidgetType() &&
        static_cast<QWidget *>(watched)->window() == m_root->window()) {
      qCDebug(lcStartup) << m_line;
      done();
    }
    return false;
  }

private:
  void done() {
    if (m_seen)
      return;
    m_seen = true;
    qApp->removeEventFilter(this);
    if (m_then)
      QTimer::singleShot(0, std::move(m_then));
    deleteLater();
  }

  QWidget *m_root;
  const char *m_line;
  std::function<void()> m_then;
  bool m_seen = false;
};

} // namespace

void setRootPresenter(RootPresenter p) {
  presenter() = std::move(p);
}

void runApp(QWidget *root) {
  new PaintWatcher(root, "first frame", [] { runAfterFirstFrame(); });
  if (presenter()) {
    presenter()(root);
  } else {
    root->resize(1200, 820);
    root->show();
  }
}

void scheduleAfterFirstFrame(std::function<void()> fn) {
  afterFirstFrame().push_back(std::move(fn));
}

namespace {

// The chats after the first frame: until they are read the screens say that they are loading,
// and nothing that writes chats (the drains, the peers given on the command line) starts.
QCoro::Task<void> loadChats(QPointer<TmApp> root, QStringList peers, QElapsedTimer clock) {
  co_await MessagingStore::instance().load();
  qCDebug(lcStartup, "chats at %lld ms", clock.elapsed());
  // The screens took the chats in as the store announced them; the frame after shows them.
  if (root) {
    new PaintWatcher(root, "chats shown", {});
    root->window()->update();
  }
  // Not awaited: it runs in the background.
  if (!peers.isEmpty())
    PeerAutowire::run(peers);
}

// A store's failure goes to the bar of the page in front: a pushed page's, else the main
// window's (the root itself has none).
void showStoreProblem(QPointer<TmApp> root, const QString &text) {
  if (!root)
    return;
  QWidget *screen = root;
  if (Navigator *nav = navigatorKey().navigator(); nav && nav->top())
    screen = nav->top();
  if (MessageBarHost *bar = MessageBarHost::onScreen(screen))
    showErrorSnack(bar, text);
}

} // namespace

QCoro::Task<void> main(QStringList arguments) {
  QElapsedTimer clock;
  clock.start();
  auto step = [&clock](const char *what) { qCDebug(lcStartup, "%s at %lld ms", what, clock.elapsed()); };
  // The toolkit's binding is the application object the host created before this runs.
  const std::optional<QString> instanceId = AppInstance::parse(arguments);
  AppInstance::configure(instanceId);
  // Reads and logs a test certificate authority now rather than at the first request.
  platform::http::testAuthorities();

  // A bridge that cannot open leaves a screen that says why, not an empty window.
  try {
    co_await ambrel::Ambrel::init();
  } catch (const std::exception &e) {
    qWarning().noquote() << "Tallowmark: the core bridge did not start:" << e.what();
    qCDebug(lcStartup).noquote() << "root: start-up error:" << errorText(e);
    runApp(startupErrorApp(errorText(e)));
    co_return;
  }

  step("bridge");
  AppFocus::instance().start();

  // A restore the last run did not live to finish is completed or undone before anything it
  // replaces is read; the user is told which once the window is up.
  std::optional<RestoreNotice> restoreNotice;
  try {
    co_await IdentityController::instance().load(
        instanceId, true, [&restoreNotice] { restoreNotice = BackupService::settleInterruptedRestore(); });
  } catch (const InstanceLockException &e) {
    // Nothing else starts; the window keeps the host's title.
    qCDebug(lcStartup).noquote() << "root: instance conflict:" << e.message();
    runApp(instanceConflictApp(e.message()));
    co_return;
  } catch (const std::exception &e) {
    qWarning().noquote() << "Tallowmark: the identities could not be loaded:" << e.what();
    qCDebug(lcStartup).noquote() << "root: start-up error:" << errorText(e);
    runApp(startupErrorApp(dynamic_cast<const StoreError *>(&e) ? errorText(e, QStringLiteral("your change"))
                                                                : errorText(e)));
    co_return;
  }

  step("identities");
  // Each store reads its stored text completely before the next starts. The chats, tens of
  // megabytes, are read once the first frame is out (see loadChats).
  co_await SettingsController::instance().load();
  co_await ActivityStore::instance().load();
  step("stores");

  GroupMessaging::registerHandler();

  NotificationService::instance().init();

  // Not awaited: it runs in the background alongside the rest of start-up.
  if (SettingsController::instance().runFullPeer)
    PeerNodeController::instance().start();

  followIdentityAndLockInTitle();
  scheduleAfterFirstFrame([] { updateDesktopWindowTitle(); });

  // A named instance runs no automatic update checks.
  AppUpdatePrompt::installReportPresenter();
  co_await AppUpdater::start(!instanceId.has_value(), navigatorKey());

  qCDebug(lcStartup) << "root: application";
  // The main window attaches the vault identity through this on every identity change.
  installFillServiceWiring();
  installBackupsPage();
  auto *root = new TmApp;
  runApp(root);
  step("root");
  QPointer<TmApp> shown(root);
  const QStringList peers = PeerAutowire::parse(arguments);
  if (restoreNotice)
    scheduleAfterFirstFrame([shown, notice = *restoreNotice] {
      if (!shown)
        return;
      // The main window's bar: the root itself has none.
      QWidget *bar = shown->findChild<MessageBarHost *>();
      if (!bar)
        return;
      if (notice.restored)
        showMessageBar(bar, notice.message);
      else
        showErrorSnack(bar, notice.message);
    });
  scheduleAfterFirstFrame([shown] {
    if (!shown)
      return;
    auto *queue = new StoreReportQueue([shown](const QString &text) { showStoreProblem(shown, text); },
                                       MessageBarHost::kDefaultDurationMs, shown);
    StoreProblems::instance().setPresenter([queue](const QString &text) { queue->add(text); });
    QObject::connect(queue, &QObject::destroyed, [] { StoreProblems::instance().setPresenter(nullptr); });
  });
  scheduleAfterFirstFrame([shown, peers, clock] { loadChats(shown, peers, clock); });
  scheduleAfterFirstFrame([shown] { wrapKeysWithKeyring(QPointer<QWidget>(shown.data())); });
}

} // namespace tallowmark
