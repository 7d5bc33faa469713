// The fill tests' fixture for the real "tallowmark" under the tests' own X server: processes
// started with a private home and killed at the end, waits on their logs and windows, pictures,
// and the first identity set up with the keyboard.
#pragma once

#include "XServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace e2e {

// Waits while this process's own events (the fake service's calls) are handled.
inline void pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
}

// A process that answers one line on stdout per command line on stdin.
class LineProcess {
public:
  explicit LineProcess(QProcess *p) : m_p(p) {}
  QString ask(const QString &command, int ms = 30000) {
    m_p->write(command.toUtf8() + '\n');
    QElapsedTimer t;
    t.start();
    while (!m_p->canReadLine() && t.elapsed() < ms && m_p->state() == QProcess::Running) {
      m_p->waitForReadyRead(50);
      pump(0);
    }
    return QString::fromUtf8(m_p->readLine()).trimmed();
  }

private:
  QProcess *m_p;
};

class AppE2E : public testing::Test {
protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !x.ok())
      GTEST_SKIP() << "no X server";
    if (!x.hasXTest())
      GTEST_SKIP() << "no XTest extension";
    ASSERT_TRUE(home.isValid());
    program = qEnvironmentVariable("TALLOWMARK_BIN");
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
  }
  void TearDown() override {
    for (auto &p : procs) {
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(3000);
      }
    }
  }

  QProcess *start(const QString &exe, const QStringList &args, const QStringList &extraEnv = {}) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert("QT_LOGGING_RULES", "tallowmark.startup.debug=true");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    for (const QString &kv : extraEnv)
      env.insert(kv.section('=', 0, 0), kv.section('=', 1));
    p->setProcessEnvironment(env);
    p->start(exe, args);
    EXPECT_TRUE(p->waitForStarted(5000)) << exe.toStdString();
    procs.push_back(std::move(p));
    return procs.back().get();
  }

  // The headless peer on a free loopback port; its multiaddr.
  QString startPeer() {
    const QString portFile = home.filePath("peer.port");
    start(qEnvironmentVariable("TM_PEER_BIN"),
          {"--port", "0", "--port-file", portFile, "--exit-after", "120"});
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(portFile) && t.elapsed() < 15000)
      QThread::msleep(50);
    QFile f(portFile);
    if (!f.open(QIODevice::ReadOnly))
      return {};
    return "/ip4/127.0.0.1/udp/" + QString::fromLatin1(f.readAll()).trimmed();
  }

  // A named instance's settings, stored as the preference store keeps them.
  void storeSettings(const QString &instance, const QJsonObject &settings) {
    QDir().mkpath(dataDir() + "/preferences");
    QFile prefs(dataDir() + "/preferences/tm.inst." + instance + ".tm_settings_v1.value");
    ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
    prefs.write(QJsonDocument(settings).toJson(QJsonDocument::Compact));
  }

  bool waitForLog(QProcess *p, const QByteArray &what, int ms = 15000) {
    QElapsedTimer t;
    t.start();
    QByteArray &log = logs[p];
    while (t.elapsed() < ms) {
      if (log.contains(what))
        return true;
      p->waitForReadyRead(50);
      pump(0);
      log += p->readAllStandardError();
      if (p->state() == QProcess::NotRunning)
        break;
    }
    return log.contains(what);
  }

  std::optional<XWin> waitForWindow(QProcess *p, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      if (auto w = x.windowOf(p->processId()))
        return w;
      pump(50);
    }
    return std::nullopt;
  }

  void shoot(const XWin &w, const QString &name) {
    const QString dir = qEnvironmentVariable("TM_E2E_SHOTS");
    pump(400);
    if (!dir.isEmpty())
      x.grab(w.id).save(QDir(dir).filePath(name));
  }

  // The whole screen: dialogs are windows of their own.
  void shootScreen(const QString &name) {
    const QString dir = qEnvironmentVariable("TM_E2E_SHOTS");
    pump(400);
    if (!dir.isEmpty())
      x.grab(x.root()).save(QDir(dir).filePath(name));
  }

  // The process's window of that title, once shown; it is given the keyboard.
  std::optional<XWin> waitForDialog(QProcess *p, const QString &title, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    for (;;) {
      for (const XWin &w : x.windowsOf(p->processId()))
        if (w.title == title) {
          x.focus(w.id);
          return w;
        }
      if (t.elapsed() >= ms)
        return std::nullopt;
      pump(50);
    }
  }

  // The identity of that name in the instance's list once it has a VLAD.
  QJsonObject waitForIdentity(const QString &instance, const QString &name, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      QFile f(dataDir() + "/instances/" + instance + "/identities.json");
      if (f.open(QIODevice::ReadOnly)) {
        for (const auto &v : QJsonDocument::fromJson(f.readAll())["identities"].toArray()) {
          const QJsonObject r = v.toObject();
          if (r["nickname"].toString() == name && !r["vladHex"].toString().isEmpty())
            return r;
        }
      }
      pump(100);
    }
    return {};
  }

  // A first start of the instance: the set-up page, typed into; the created identity.
  QJsonObject setUpIdentity(const QString &instance, const QString &name, const QStringList &args = {}) {
    QProcess *app = start(program, QStringList{"--instance=" + instance} + args, appEnv);
    // Not "first frame": the set-up page can cover the root before the root ever paints.
    if (!waitForLog(app, "root: application")) {
      ADD_FAILURE() << "no application root: " << logs[app].toStdString();
      return {};
    }
    auto win = waitForWindow(app);
    if (!win) {
      ADD_FAILURE() << "no window";
      return {};
    }
    x.focus(win->id);
    shoot(*win, "e2e-" + instance + "-setup.png");
    // The set-up page has the keyboard on its name field; Return creates the identity.
    x.type(name);
    x.key("Return");
    shoot(*win, "e2e-" + instance + "-setup-busy.png");
    const QJsonObject created = waitForIdentity(instance, name);
    if (created.isEmpty())
      ADD_FAILURE() << logs[app].toStdString();
    shown = app;
    shownWindow = *win;
    return created;
  }

  QString dataDir() const { return home.filePath("data") + "/Tallowmark"; }

  QStringList appEnv;
  QProcess *shown = nullptr;
  XWin shownWindow{};
  XServer x;
  QTemporaryDir home;
  QString program;
  std::vector<std::unique_ptr<QProcess>> procs;
  std::map<QProcess *, QByteArray> logs;
};

} // namespace e2e
