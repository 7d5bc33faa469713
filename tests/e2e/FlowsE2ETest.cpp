// The real "tallowmark" under a virtual X server on loopback with the headless peer: the first
// identity set up with the keyboard, published and resolved by another process, then its keys
// rotated from the settings; and a message from another installation raising one desktop
// notification, read from a private session bus. Every wait is bounded; every process started
// here is killed at the end.
#include "XServer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusConnection>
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

// The desktop's notification service as the program calls it, on the test's private bus.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
  struct Call {
    QString summary;
    QString body;
  };
  QList<Call> calls;

public slots:
  uint Notify(const QString &, uint replaces, const QString &, const QString &summary, const QString &body,
              const QStringList &, const QVariantMap &, int) {
    calls.append(Call{summary, body});
    return replaces ? replaces : uint(calls.size());
  }
  QString GetServerInformation(QString &vendor, QString &version, QString &specVersion) {
    vendor = QStringLiteral("test");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake");
  }
};

namespace {

// Waits while this process's own events (the fake service's calls) are handled.
void pump(int ms) {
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

class FlowsE2E : public testing::Test {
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

// The core test driver's resolve of a VLAD, repeated until the network has a verified log with
// at least that head sequence; the last answer.
QJsonObject resolveUntil(LineProcess &driver, const QString &folder, const QString &vlad, int minSeq,
                         int ms = 30000) {
  QElapsedTimer t;
  t.start();
  QJsonObject last;
  while (t.elapsed() < ms) {
    const QString line = driver.ask("resolve " + folder + " " + vlad);
    last = QJsonDocument::fromJson(line.toUtf8()).object();
    const QJsonObject r = last["result"].toObject();
    if (r["found"].toBool() && r["verified"].toBool() && r["headSeq"].toInt() >= minSeq)
      return last;
    pump(500);
  }
  return last;
}

TEST_F(FlowsE2E, FirstIdentitySetUpIsPublishedAndItsRotationResolvesWithALongerLog) {
  const QString bootstrap = startPeer();
  ASSERT_FALSE(bootstrap.isEmpty()) << "the headless peer did not start";
  storeSettings("id", {{"defaultPeer", bootstrap}});

  const QJsonObject created = setUpIdentity("id", "Ada Lovelace");
  ASSERT_FALSE(created.isEmpty());
  QProcess *app = shown;
  auto win = std::optional<XWin>(shownWindow);
  const QString vlad = created["vladHex"].toString();
  EXPECT_EQ(created["bootstrap"].toString(), bootstrap);

  // Another installation on the same network finds the published identity.
  QProcess *driverProcess = start(qEnvironmentVariable("TM_NETDRIVER_BIN"), {});
  LineProcess driver(driverProcess);
  const QString probe = home.filePath("probe");
  ASSERT_TRUE(driver.ask("generate " + probe).contains("\"ok\":true"));
  ASSERT_TRUE(driver.ask("connect " + probe + " " + bootstrap).contains("\"ok\":true"));
  const QJsonObject first = resolveUntil(driver, probe, vlad, 0);
  ASSERT_TRUE(first["result"]["verified"].toBool()) << QJsonDocument(first).toJson().toStdString();
  const int firstSeq = first["result"]["headSeq"].toInt();
  shoot(*win, "e2e-home.png");

  // Settings → Account → Rotate keys, confirmed; the result dialog closes with Return.
  x.key("comma", {"Control_L"});
  shoot(*win, "e2e-settings.png");
  x.click(win->id, 149, 238);
  shoot(*win, "e2e-account.png");
  x.click(win->id, 531, 181);
  auto ask = waitForDialog(app, "Rotate keys?");
  ASSERT_TRUE(ask.has_value());
  shootScreen("e2e-rotate-ask.png");
  // The primary button sits at the dialog's bottom right.
  const QSize askSize = x.grab(ask->id).size();
  x.click(ask->id, askSize.width() - 79, askSize.height() - 31);
  auto done = waitForDialog(app, "Keys rotated", 30000);
  shootScreen("e2e-rotate-result.png");
  ASSERT_TRUE(done.has_value()) << logs[app].toStdString();
  const QSize doneSize = x.grab(done->id).size();
  x.click(done->id, doneSize.width() - 40, doneSize.height() - 31);
  pump(500);
  EXPECT_FALSE(waitForDialog(app, "Keys rotated", 0).has_value()) << "OK closes the result";
  const QJsonObject rotated = resolveUntil(driver, probe, vlad, firstSeq + 1);
  EXPECT_TRUE(rotated["result"]["verified"].toBool());
  EXPECT_GT(rotated["result"]["headSeq"].toInt(), firstSeq) << QJsonDocument(rotated).toJson().toStdString();
  EXPECT_EQ(waitForIdentity("id", "Ada Lovelace")["vladHex"].toString(), vlad) << "the address stays";
  driver.ask("quit", 2000);
}

TEST_F(FlowsE2E, MessageFromAnotherInstallationRaisesOneNotificationWithTheSenderAndText) {
  QProcess *bus = start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
  ASSERT_TRUE(bus->waitForReadyRead(5000)) << "no dbus-daemon";
  const QString address = QString::fromUtf8(bus->readLine()).trimmed();
  FakeNotifications fake;
  QDBusConnection server = QDBusConnection::connectToBus(address, "e2e-notifications");
  ASSERT_TRUE(
      server.registerObject("/org/freedesktop/Notifications", &fake, QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(server.registerService("org.freedesktop.Notifications"));

  const QString bootstrap = startPeer();
  ASSERT_FALSE(bootstrap.isEmpty()) << "the headless peer did not start";
  storeSettings("b", {{"defaultPeer", bootstrap}});
  appEnv = {"DBUS_SESSION_BUS_ADDRESS=" + address};

  // A: another installation, published on the same network.
  QProcess *senderProcess = start(qEnvironmentVariable("TM_MSGDRIVER_BIN"), {"--instance=a", "--limit=120"});
  LineProcess a(senderProcess);
  const QStringList init = a.ask("init").split(' ');
  ASSERT_EQ(init.size(), 3) << init.join(' ').toStdString();
  const QString vladA = init.at(2);
  ASSERT_EQ(a.ask("set defaultPeer " + bootstrap), "ok");
  ASSERT_EQ(a.ask("publish"), "ok");

  // B: the program's first start sets up its identity, published; the next start adds A.
  const QJsonObject b = setUpIdentity("b", "Bea");
  ASSERT_FALSE(b.isEmpty());
  x.askToClose(shownWindow.id);
  ASSERT_TRUE(shown->waitForFinished(10000));
  QProcess *app = start(program, {"--instance=b", "--peers=" + vladA}, appEnv);
  ASSERT_TRUE(waitForLog(app, "auto-wire done: 1/1", 40000)) << logs[app].toStdString();
  auto win = waitForWindow(app);
  ASSERT_TRUE(win.has_value());
  x.focus(win->id);
  x.key("2", {"Control_L"});
  shoot(*win, "e2e-b-messages-empty.png");

  const QString text = "Tea at four?";
  const QString sent = a.ask("send " + b["vladHex"].toString() + " " + text);
  ASSERT_TRUE(sent.startsWith("ok")) << sent.toStdString();
  QElapsedTimer t;
  t.start();
  while (fake.calls.isEmpty() && t.elapsed() < 45000)
    pump(100);
  pump(1000);
  ASSERT_EQ(fake.calls.size(), 1) << logs[app].toStdString();
  EXPECT_EQ(fake.calls[0].body, text);
  // A has no nickname with B: the title is its short id, the shortened SHA3-256 of the VLAD.
  const QString shortId = QString::fromLatin1(
      QCryptographicHash::hash(QByteArray::fromHex(vladA.toLatin1()), QCryptographicHash::Sha3_256).toHex());
  EXPECT_EQ(fake.calls[0].summary, shortId.left(6) + QStringLiteral("…") + shortId.right(4));
  shoot(*win, "e2e-b-messages.png");
  a.ask("quit", 2000);
  QDBusConnection::disconnectFromBus("e2e-notifications");
}

} // namespace

#include "FlowsE2ETest.moc"

int main(int argc, char **argv) {
  return runTestsOnOwnXServer(argc, argv);
}
