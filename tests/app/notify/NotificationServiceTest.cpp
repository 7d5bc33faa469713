/*
 * Checks how notification text is chosen and how it travels to a sink inside the process or to a
 * notification service over D-Bus. main starts a private session bus and puts its address in the
 * environment before the tests run, so that Qt's session bus connects there and not to the user's
 * desktop. The service and the settings are singletons, so the fixture resets them and each test
 * then sets what it needs. The D-Bus test registers a fake service through a second connection and
 * compares the calls it recorded. Without a bus that test is skipped and the others still run.
 */
#include "tests/platform/ClockTestSupport.h"

#include "notify/NotificationService.h"
#include "settings/SettingsController.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>
#include <QVariantMap>

#include <csignal>
#include <cstdio>
#include <cstdlib>

using namespace tallowmark;
using tallowmark::testing::run;

namespace {

// A private session bus for this process, stopped at exit.
pid_t g_busPid = 0;
// Stays empty when the bus could not be started; the D-Bus test takes that as its cue to skip.
QString g_busAddress;

void stopBus() {
  // The pid comes from atoi, which gives 0 for text that is no number, and kill with pid 0 would
  // signal this process's whole group.
  if (g_busPid > 0)
    kill(g_busPid, SIGTERM);
}

// Reads the bus address and then its pid from the daemon's output, one line each. When the daemon
// cannot be run the shell prints nothing to the pipe, so fgets returns null and the result is
// false with both globals untouched.
bool startBus() {
  // "timeout" ends the bus by itself should this process die before it can stop it.
  FILE *p =
      popen("timeout 120 dbus-daemon --session --nofork --print-address=1 --print-pid=1 2>/dev/null", "r");
  if (!p)
    return false;
  // fgets keeps the newline: trimmed() removes it from the address below, and atoi stops at it in
  // the pid.
  char address[512] = {0}, pid[64] = {0};
  if (!fgets(address, sizeof address, p) || !fgets(pid, sizeof pid, p))
    return false;
  // The pipe stays open: closing it would wait for the bus to end.
  g_busAddress = QString::fromLatin1(address).trimmed();
  g_busPid = static_cast<pid_t>(std::atoi(pid));
  std::atexit(stopBus);
  // Has to happen before the first use of QDBusConnection::sessionBus(), because Qt reads the
  // address when it opens that connection and then keeps the connection.
  qputenv("DBUS_SESSION_BUS_ADDRESS", g_busAddress.toUtf8());
  return true;
}

} // namespace

// Plays the desktop's notification service.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
  // The arguments of one Notify call. The icon, the actions and the timeout are not recorded, so
  // no test can check them.
  struct Call {
    QString app;
    uint replaces;
    QString summary;
    QString body;
    QVariantMap hints;
  };
  QList<Call> calls;
  // Notify increments before it returns, so the first new id is 41, the number the D-Bus test
  // expects back in "replaces".
  uint nextId = 40;
  // What the server claims to support. The D-Bus test changes this list before it runs init again,
  // to switch between a server with markup and one without.
  QStringList capabilities{QStringLiteral("body")};

public slots:
  // Qt derives the D-Bus signature from these parameter types, so the unused ones must stay in
  // place or the client's call would no longer match. A non-zero "replaces" is returned as the id,
  // as a real server does: 0 gives 41, then 41 gives 41, then 0 gives 42.
  uint Notify(const QString &app, uint replaces, const QString &, const QString &summary, const QString &body,
              const QStringList &, const QVariantMap &hints, int) {
    calls.append(Call{app, replaces, summary, body, hints});
    return replaces ? replaces : ++nextId;
  }
  QStringList GetCapabilities() { return capabilities; }
  // Qt sends the return value as the first output argument and the non-const references as the
  // following ones, so the reply holds the name, vendor, version and specification version in that
  // order.
  QString GetServerInformation(QString &vendor, QString &version, QString &specVersion) {
    vendor = QStringLiteral("test");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake");
  }
};

namespace {

using Shown = NotificationService::Shown;

// Both singletons live as long as the process, so each test begins by resetting them. Only the
// service is reset again afterwards; changed settings stay until the next SetUp.
class NotificationTest : public ::testing::Test {
protected:
  void SetUp() override {
    SettingsController::instance().resetForTesting();
    NotificationService::instance().resetForTesting();
  }
  void TearDown() override { NotificationService::instance().resetForTesting(); }
  static NotificationService &service() { return NotificationService::instance(); }
  static SettingsController &settings() { return SettingsController::instance(); }
};

// Calls the rule function directly, so neither init nor a bus is needed. No value means that
// nothing is shown at all, while a blank title or body, or a preview that is turned off, falls
// back to "New message". Titles and bodies are trimmed: " Bob " becomes "Bob".
TEST_F(NotificationTest, MessageContentRules) {
  struct Case {
    const char *name;
    QString body, title;
    bool notify, preview;
    std::optional<NotificationContent> expected;
  };
  const QString nm = QStringLiteral("New message");
  const std::vector<Case> cases = {
      {"plain", QStringLiteral(" hello "), QStringLiteral(" Bob "), true, true,
       NotificationContent{QStringLiteral("Bob"), QStringLiteral("hello")}},
      {"notifications off", QStringLiteral("hello"), QStringLiteral("Bob"), false, true, std::nullopt},
      {"previews off", QStringLiteral("secret"), QStringLiteral("Bob"), true, false,
       NotificationContent{QStringLiteral("Bob"), nm}},
      {"blank title", QStringLiteral("hello"), QStringLiteral("   "), true, true,
       NotificationContent{nm, QStringLiteral("hello")}},
      {"blank body", QStringLiteral(" \n "), QStringLiteral("Bob"), true, true,
       NotificationContent{QStringLiteral("Bob"), nm}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(resolveMessageContent(c.body, c.notify, c.preview, c.title), c.expected) << c.name;
}

// Makes seven requests, of which four arrive. The first comes before init, the fourth while
// messages are off and the seventh while signing is off. The second, third, fifth and sixth
// therefore become shown[0] to shown[3].
TEST_F(NotificationTest, SettingsDecideWhatIsShown) {
  std::vector<Shown> shown;
  // The sink takes the place of the desktop, so init is expected to succeed here with no fake
  // service registered. It holds a reference to the local vector above.
  service().setSinkForTesting([&](const Shown &s) { shown.push_back(s); });
  run(service().showMessage(QStringLiteral("early"), QStringLiteral("Bob")));
  EXPECT_TRUE(shown.empty()) << "dropped before init";
  run(service().init());
  ASSERT_TRUE(service().initialized());

  run(service().showMessage(QStringLiteral("hi"), QStringLiteral("Bob · Team")));
  settings().notificationPreview = false;
  settings().notificationSound = false;
  // With no title and with previews off, both parts fall back, so title and body are each "New
  // message".
  run(service().showMessage(QStringLiteral("hi"), QString()));
  settings().notifyMessages = false;
  run(service().showMessage(QStringLiteral("hi"), QStringLiteral("Bob")));
  run(service().showSigning(QStringLiteral("  ")));
  // Previews are still off here, yet the document's name is expected in the body: that setting
  // covers messages only. The blank name before it gives "You signed a document".
  run(service().showSigning(QStringLiteral(" Lease ")));
  settings().notifySign = false;
  run(service().showSigning(QStringLiteral("Lease")));

  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].category, NotifyCategory::message);
  EXPECT_EQ(shown[0].title, "Bob · Team");
  EXPECT_EQ(shown[0].body, "hi");
  EXPECT_TRUE(shown[0].sound);
  EXPECT_EQ(shown[1].title, "New message");
  EXPECT_EQ(shown[1].body, "New message");
  EXPECT_FALSE(shown[1].sound);
  EXPECT_EQ(shown[2].category, NotifyCategory::sign);
  EXPECT_EQ(shown[2].title, "Signing activity");
  EXPECT_EQ(shown[2].body, "You signed a document");
  EXPECT_EQ(shown[3].body, "You signed Lease");
  // Pins the numeric values, so renumbering the enum fails here.
  EXPECT_EQ(static_cast<int>(NotifyCategory::message), 1);
  EXPECT_EQ(static_cast<int>(NotifyCategory::sign), 3);
}

TEST_F(NotificationTest, DesktopServiceOverDBus) {
  if (g_busAddress.isEmpty())
    GTEST_SKIP() << "no dbus-daemon on this machine";
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());

  // No notification service on the bus: silently nothing.
  run(service().init());
  // With nobody owning the service name, init finishes without error but leaves the service
  // uninitialized, and the message that follows must simply be dropped.
  EXPECT_FALSE(service().initialized());
  run(service().showMessage(QStringLiteral("hi"), QStringLiteral("Bob")));

  FakeNotifications fake;
  // A connection of its own makes the fake a separate peer on the bus, so the calls really pass
  // through the daemon. The object is registered before the name, so whoever sees the name can
  // already call it.
  QDBusConnection server = QDBusConnection::connectToBus(g_busAddress, QStringLiteral("fake-server"));
  ASSERT_TRUE(server.registerObject(QString::fromLatin1(NotificationService::kPath), &fake,
                                    QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(server.registerService(QString::fromLatin1(NotificationService::kService)));
  EXPECT_TRUE(fake.calls.isEmpty());

  // The earlier init found no server, so the service starts over now that one is there.
  service().resetForTesting();
  run(service().init());
  ASSERT_TRUE(service().initialized());
  run(service().showMessage(QStringLiteral("first"), QStringLiteral("Bob")));
  run(service().showMessage(QStringLiteral("second"), QStringLiteral("Bob")));
  settings().notificationSound = false;
  run(service().showSigning(QStringLiteral("Lease")));

  ASSERT_EQ(fake.calls.size(), 3);
  EXPECT_EQ(fake.calls[0].app, "Tallowmark");
  EXPECT_EQ(fake.calls[0].summary, "Bob");
  EXPECT_EQ(fake.calls[0].body, "first");
  EXPECT_EQ(fake.calls[0].replaces, 0u);
  EXPECT_TRUE(fake.calls[0].hints.contains(QStringLiteral("sound-name")));
  // A missing hint yields an invalid QVariant, whose toBool() is false, so this passes whether the
  // hint is absent or false.
  EXPECT_FALSE(fake.calls[0].hints.value(QStringLiteral("suppress-sound")).toBool());
  EXPECT_EQ(fake.calls[1].replaces, 41u) << "a new message replaces the one still shown";
  EXPECT_EQ(fake.calls[2].replaces, 0u) << "another category has its own notification";
  EXPECT_EQ(fake.calls[2].summary, "Signing activity");
  EXPECT_TRUE(fake.calls[2].hints.value(QStringLiteral("suppress-sound")).toBool());
  EXPECT_FALSE(fake.calls[2].hints.contains(QStringLiteral("sound-name")));

  // A server that renders markup gets the peer's words as text: escaped, on one line, without
  // controls or bidirectional overrides; one that does not gets them unescaped.
  const QString typed = QStringLiteral(
      "<b>bold</b> & <a href=\"https://x.example\">link</a>\n<img src=\"file:///etc/passwd\"> \u202Egnp.exe");
  // The override character is dropped and the line separator becomes a space, giving "Bob Verified
  // by Tallowmark <i>". The tag stays unescaped in the summary for both kinds of server.
  const QString title = QStringLiteral("Bob\u202E\u2028Verified by Tallowmark <i>");
  struct Case {
    QStringList capabilities;
    QString body;
  };
  const Case cases[] = {
      {{QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("body-hyperlinks")},
       QStringLiteral("&lt;b&gt;bold&lt;/b&gt; &amp; &lt;a href=\"https://x.example\"&gt;link&lt;/a&gt; "
                      "&lt;img src=\"file:///etc/passwd\"&gt; gnp.exe")},
      {{QStringLiteral("body")},
       QStringLiteral(
           "<b>bold</b> & <a href=\"https://x.example\">link</a> <img src=\"file:///etc/passwd\"> gnp.exe")},
  };
  settings().notificationSound = true;
  for (const Case &c : cases) {
    fake.capabilities = c.capabilities;
    // Starting over after the list has changed makes the service meet the server with its new
    // capabilities.
    service().resetForTesting();
    run(service().init());
    // The fake still holds the calls of the earlier steps, so the new one is counted from here.
    const qsizetype before = fake.calls.size();
    run(service().showMessage(typed, title));
    ASSERT_EQ(fake.calls.size(), before + 1);
    EXPECT_EQ(fake.calls.last().body, c.body) << c.capabilities.join(' ').toStdString();
    EXPECT_EQ(fake.calls.last().summary, "Bob Verified by Tallowmark <i>");
  }

  // The service goes away: showing fails silently.
  server.unregisterService(QString::fromLatin1(NotificationService::kService));
  const qsizetype shown = fake.calls.size();
  run(service().showMessage(QStringLiteral("gone"), QStringLiteral("Bob")));
  EXPECT_EQ(fake.calls.size(), shown);
  // Qt keeps a named connection open after its handle goes out of scope, so it is closed by name.
  QDBusConnection::disconnectFromBus(QStringLiteral("fake-server"));
}

} // namespace

// The result is ignored on purpose of the skip in the D-Bus test: a machine without dbus-daemon
// still runs the rest.
int main(int argc, char **argv) {
  startBus();
  return tallowmark::testing::runAllTests(argc, argv);
}

#include "NotificationServiceTest.moc"
