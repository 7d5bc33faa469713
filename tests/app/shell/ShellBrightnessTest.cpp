// The desktop's colour-scheme and contrast preferences through a stand-in portal on a private
// session bus.
#include "ui/Palette.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

using namespace tallowmark;

namespace {

const char *kService = "org.freedesktop.portal.Desktop";
const char *kPath = "/org/freedesktop/portal/desktop";

// Answers Read like the desktop portal (a variant inside a variant) from its own thread, since
// the brightness is first read with a blocking call.
class FakeSettingsPortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
  FakeSettingsPortal(uint scheme, uint contrast) : m_scheme(scheme), m_contrast(contrast) {}
  // Set on the test thread and read on the portal's, hence atomic. The announcements below leave
  // them alone: Read would still answer 1, so a switch to light must come from the value in the
  // signal.
  std::atomic<uint> m_scheme;
  std::atomic<uint> m_contrast;

public slots:
  QDBusVariant Read(const QString &ns, const QString &key) {
    if (ns == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
      return QDBusVariant(QVariant::fromValue(QDBusVariant(m_scheme.load())));
    if (ns == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("contrast"))
      return QDBusVariant(QVariant::fromValue(QDBusVariant(m_contrast.load())));
    // Other keys get an empty string in the same double wrapping, not a D-Bus error.
    return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
  }
};

TEST(ShellBrightness, FollowsTheDesktopColourScheme) {
  QProcess bus;
  bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address"});
  if (!bus.waitForStarted(5000))
    GTEST_SKIP() << "no dbus-daemon";
  // The daemon prints its address as one line; that line is needed before anyone can connect.
  ASSERT_TRUE(bus.waitForReadyRead(5000));
  const QString address = QString::fromUtf8(bus.readLine()).trimmed();
  // Qt opens its shared session connection on first use, with the address then in the environment,
  // so this must come before the brightness is first read.
  qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

  QThread portalThread;
  portalThread.start();
  auto *portal = new FakeSettingsPortal(1, 1);
  // Qt delivers D-Bus calls in the thread the object lives in, so Read can answer while the test
  // thread is blocked. The object has no parent, as moveToThread requires.
  portal->moveToThread(&portalThread);
  QDBusConnection portalBus = QDBusConnection::connectToBus(address, QStringLiteral("fake-portal"));
  ASSERT_TRUE(portalBus.isConnected());
  ASSERT_TRUE(portalBus.registerService(QString::fromLatin1(kService)));
  ASSERT_TRUE(portalBus.registerObject(QString::fromLatin1(kPath), portal, QDBusConnection::ExportAllSlots));

  // "prefer dark" and "higher contrast" at start.
  PlatformBrightness &b = PlatformBrightness::instance();
  EXPECT_EQ(b.value(), Brightness::dark);
  EXPECT_TRUE(b.highContrast());

  QSignalSpy spy(&b, &PlatformBrightness::changed);
  auto announceKey = [&](const QString &key, uint value) {
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kPath),
                                                     QStringLiteral("org.freedesktop.portal.Settings"),
                                                     QStringLiteral("SettingChanged"));
    // The signal wraps its value in one variant, unlike the two of Read.
    signal << QStringLiteral("org.freedesktop.appearance") << key << QVariant::fromValue(QDBusVariant(value));
    portalBus.send(signal);
  };
  auto announce = [&](uint scheme) { announceKey(QStringLiteral("color-scheme"), scheme); };
  announce(2); // prefer light
  EXPECT_TRUE(QTest::qWaitFor([&] { return spy.count() == 1; }, 3000));
  EXPECT_EQ(b.value(), Brightness::light);
  // Messages from one sender arrive in order, so 0 is handled before 1. A change announced for 0
  // would spoil either the count of 2 or the final dark value.
  announce(0); // no preference: still light, no change
  announce(1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return spy.count() == 2; }, 3000));
  EXPECT_EQ(b.value(), Brightness::dark);
  // The contrast wish is followed live too; the same answer again changes nothing.
  announceKey(QStringLiteral("contrast"), 0);
  // Contrast shares the changed signal with the colour scheme, so the count runs on from 2 to 3.
  EXPECT_TRUE(QTest::qWaitFor([&] { return spy.count() == 3; }, 3000));
  EXPECT_FALSE(b.highContrast());
  announceKey(QStringLiteral("contrast"), 0);
  announceKey(QStringLiteral("contrast"), 1);
  // The repeated 0 adds nothing and the 1 adds one: 4, not 5.
  EXPECT_TRUE(QTest::qWaitFor([&] { return spy.count() == 4; }, 3000));
  EXPECT_TRUE(b.highContrast());
  EXPECT_EQ(b.value(), Brightness::dark);

  portalBus.unregisterObject(QString::fromLatin1(kPath));
  QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
  // The thread must have ended before the object living in it is deleted from here.
  portalThread.quit();
  portalThread.wait();
  delete portal;
  bus.kill();
  // Waits for the killed daemon to be gone, as a QProcess should not be destroyed while its
  // process runs.
  bus.waitForFinished();
}

} // namespace

#include "ShellBrightnessTest.moc"
