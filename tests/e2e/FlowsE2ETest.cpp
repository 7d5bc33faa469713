// The real "tallowmark" under a virtual X server on loopback with the headless peer: the first
// identity set up with the keyboard, published and resolved by another process, then its keys
// rotated from the settings; and a message from another installation raising one desktop
// notification, read from a private session bus. Every wait is bounded; every process started
// here is killed at the end.
#include "AppE2E.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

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

class FlowsE2E : public AppE2E {};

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
  EXPECT_GT(rotated["result"]["headSeq"].toInt(), firstSeq)
      << QJsonDocument(rotated).toJson().toStdString() << logs[app].toStdString();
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
  ASSERT_TRUE(closeApp(shown, shownWindow));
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
