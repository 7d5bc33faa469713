// The real "tallowmark" under a virtual X server signs a request of the loopback test website:
// the request is typed into the paste page, approved on the document-signing page, and the
// website checks the signature from public information and the image it carries. Input goes
// through xdotool; every wait is bounded and every process started here is killed at the end.
#include "AppE2E.h"
#include "TestSite.h"
#include "XServer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/prctl.h>

using namespace tallowmark;

namespace {

bool runUntil(const std::function<bool()> &done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
  return true;
}

void pause(int ms) {
  runUntil([] { return false; }, ms);
}

class SigningE2E : public testing::Test {
protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !x.ok())
      GTEST_SKIP() << "no X server";
    ASSERT_TRUE(home.isValid());
    program = qEnvironmentVariable("TALLOWMARK_BIN");
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
    site.start();
    // The website resolves a VLAD's log; here it reads it where the program's core wrote it.
    site.setLogSource([this](const QString &vlad) { return publishedLog(dataDir(), vlad); });
  }
  void TearDown() override {
    if (app && app->state() != QProcess::NotRunning) {
      app->kill();
      app->waitForFinished(3000);
    }
  }

  QString dataDir() const { return home.filePath("data") + "/Tallowmark"; }

  void storeSettings(const QByteArray &json) {
    QDir().mkpath(dataDir() + "/preferences");
    QFile prefs(dataDir() + "/preferences/tm.tm_settings_v1.value");
    ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
    prefs.write(json);
  }

  void launch() {
    app = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    app->setProcessEnvironment(env);
    app->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Killed with this process, also when a time-out ends the test before TearDown runs.
    app->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    app->start(program, {});
    ASSERT_TRUE(app->waitForStarted(5000));
    ASSERT_TRUE(runUntil([this] { return window().has_value(); }, 20000)) << "no window";
    mainWindow = window()->id;
    pause(1500);
    // A first start offers the set-up of a personal identity; signing does not need one.
    focusWindow();
    xdo({"key", "Escape"});
    pause(500);
  }
  std::optional<XWin> window() {
    auto w = x.windowOf(app->processId());
    return w && w->title == QLatin1String("Tallowmark") ? w : std::nullopt;
  }

  // xdotool sends real input through the XTEST extension to the focused window.
  void xdo(const QStringList &args) {
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), args);
    ASSERT_TRUE(tool.waitForFinished(30000)) << args.join(' ').toStdString();
  }
  // The main window as it first came up (a notification may be the newest window later).
  void focusWindow() { xdo({"windowfocus", "--sync", QString::number(mainWindow)}); }

  void shoot(const QString &name) {
    const QString dir = qEnvironmentVariable("TM_E2E_SHOTS");
    if (!dir.isEmpty())
      x.grab(mainWindow).save(QDir(dir).filePath(name));
  }

  // Pastes the request on the main window's paste page and approves it on the signing page.
  void pasteAndSign(const testsite::IssuedRequest &request, const QString &shotPrefix) {
    focusWindow();
    xdo({"key", "--clearmodifiers", "ctrl+shift+v"});
    pause(800);
    xdo({"type", "--delay", "4", request.json()});
    pause(500);
    xdo({"key", "--clearmodifiers", "ctrl+Return"});
    pause(1500);
    shoot(shotPrefix + "-request.png");
    // The signing page opens with its request button focused.
    const qsizetype before = site.callbacks().size();
    xdo({"key", "space"});
    ASSERT_TRUE(runUntil([&] { return site.callbacks().size() > before; }, 60000)) << "no callback came";
    pause(1200);
    shoot(shotPrefix + "-signed.png");
  }

  XServer x;
  QTemporaryDir home;
  QString program;
  testsite::TestSite site{std::chrono::seconds(150), nullptr, true};
  std::unique_ptr<QProcess> app;
  unsigned long mainWindow = 0;
};

TEST_F(SigningE2E, PastedSigningRequestIsApprovedAndVerifiedByTheWebsite) {
  storeSettings(R"({"defaultPeer":"","displayName":"Jane Doe"})");
  launch();
  pasteAndSign(
      site.issueSigning(QStringLiteral("Test Site"), QStringLiteral("Lease"), QStringLiteral("sig1")),
      "e2e-signing");
  const testsite::ReceivedCallback received = site.callbacks().last();
  EXPECT_TRUE(received.issuedHere);
  EXPECT_TRUE(received.signatureValid) << received.signatureProblem.toStdString();
  ASSERT_TRUE(received.initialsPng);
  EXPECT_GE(received.initialsImageSize.width(), 240);
  EXPECT_GE(received.initialsImageSize.height(), 120);
}

TEST_F(SigningE2E, StoredSignatureIsSentExactly) {
  QImage ink(300, 120, QImage::Format_ARGB32);
  ink.fill(Qt::transparent);
  {
    QPainter p(&ink);
    p.setPen(QPen(QColor(0x14, 0x31, 0x5a), 4));
    p.drawLine(20, 90, 280, 30);
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ink.save(&buffer, "PNG");
  const QString stored = "data:image/png;base64," + QString::fromLatin1(png.toBase64());
  storeSettings(R"({"defaultPeer":"","signaturePng":")" + stored.toLatin1() + R"("})");
  launch();
  pasteAndSign(site.issueSigning(QStringLiteral("Test Site"), std::nullopt, std::nullopt),
               "e2e-signing-stored");
  const testsite::ReceivedCallback received = site.callbacks().last();
  EXPECT_TRUE(received.signatureValid) << received.signatureProblem.toStdString();
  EXPECT_EQ(received.initialsPng, stored);
}

} // namespace

int main(int argc, char **argv) {
  return runTestsOnOwnXServer(argc, argv);
}
