// The real "tallowmark" under a virtual X server with the loopback test website: a sign-in
// request copied to the clipboard by another program is pasted with Ctrl+Shift+V, reviewed in
// the authorize sheet and approved with the keyboard, and the website verifies the signed
// answer from public information. The screen lock is turned on in Settings with the keyboard;
// the next start shows nothing but the lock screen, refuses a wrong PIN and opens with the
// right one; with "Confirm every signature" on, a sign-in waits for the PIN. Every wait is
// bounded and every process started here is killed at the end.
#include "AppE2E.h"
#include "TestSite.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace tallowmark;

namespace {

constexpr const char *kInstance = "main";
// Tab presses from the shell to the rows, in the focus order of the wide layout.
constexpr int kTabsToPrivacy = 16;
constexpr int kTabsToAppLock = 5;
constexpr int kTabsToConfirmEvery = 21;

// Whether everything below the window's title row and outside the centred band of the window is
// one colour: the lock screen's column and nothing of the window under it.
bool onlyCentreShows(const QImage &shot, int halfBand) {
  if (shot.isNull())
    return false;
  const QRgb background = shot.pixel(2, shot.height() / 2);
  const int left = shot.width() / 2 - halfBand, right = shot.width() / 2 + halfBand;
  for (int y = 30; y < shot.height(); y += 2)
    for (int x = 0; x < shot.width(); x += 2)
      if ((x < left || x > right) && shot.pixel(x, y) != background)
        return false;
  return true;
}

class MainWindowE2E : public AppE2E {
protected:
  void SetUp() override {
    AppE2E::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    site.start();
    site.setLogSource([this](const QString &vlad) { return publishedLog(dataDir(), vlad); });
    // The login password is not offered where a private PAM stack is at hand (the PIN is).
    if (!qEnvironmentVariableIsEmpty("TM_E2E_PAM_PRELOAD"))
      appEnv = {"LD_PRELOAD=" + qEnvironmentVariable("TM_E2E_PAM_PRELOAD"), "PAM_WRAPPER=1",
                "PAM_WRAPPER_SERVICE_DIR=" + qEnvironmentVariable("TM_E2E_PAM_SERVICES")};
    // The site speaks TLS under the run's authority, which the program trusts through the
    // environment alone; verification stays on.
    const QString ca = home.filePath("site-ca.pem");
    QFile caFile(ca);
    ASSERT_TRUE(caFile.open(QIODevice::WriteOnly));
    caFile.write(site.certificates().authority.toPem());
    caFile.close();
    appEnv << "TALLOWMARK_TEST_CA=" + ca;
    storeSettings(kInstance, {{"defaultPeer", ""}});
  }

  void tabs(int n) {
    for (int i = 0; i < n; ++i)
      x.key("Tab");
    pump(300);
  }

  // Another program copies the text: it owns the clipboard until the test ends.
  void copyToClipboard(const QString &text) {
    QProcess *owner = start(qEnvironmentVariable("TM_CLIPBOARD_BIN"), {"120", text});
    ASSERT_TRUE(owner->waitForReadyRead(10000)) << "the clipboard owner did not start";
    ASSERT_EQ(owner->readLine().trimmed(), "ready");
  }

  // Ctrl+Shift+V opens the paste page with the keyboard in its field; Tab and Space press
  // "Paste"; back in the field Ctrl+Return reviews; the authorize sheet comes up.
  std::optional<XWin> pasteRequest(QProcess *app, const XWin &win, const QString &shotPrefix) {
    x.focus(win.id);
    x.key("v", {"Control_L", "Shift_L"});
    pump(800);
    tabs(1);
    x.key("space");
    pump(500);
    shoot(win, shotPrefix + "-pasted.png");
    x.key("Tab", {"Shift_L"});
    x.key("Return", {"Control_L"});
    auto sheet = waitForDialog(app, QStringLiteral("Approve sign-in"));
    shootScreen(shotPrefix + "-sheet.png");
    return sheet;
  }

  void expectVerifiedSignIn(const testsite::IssuedRequest &request, const QString &vlad) {
    ASSERT_TRUE(pumpUntil([&] { return !site.callbacks().isEmpty(); }, 30000)) << "no callback came";
    const testsite::ReceivedCallback received = site.callbacks().last();
    EXPECT_TRUE(received.issuedHere);
    EXPECT_EQ(received.sessionId, request.sid);
    EXPECT_EQ(received.vlad.toLower(), vlad.toLower());
    EXPECT_TRUE(received.signatureValid) << received.signatureProblem.toStdString();
  }

  // The sign-in events the program recorded.
  QJsonArray storedSignIns() const {
    QFile f(dataDir() + "/preferences/tm.inst." + QString::fromLatin1(kInstance) + ".tm_activity_v1.value");
    if (!f.open(QIODevice::ReadOnly))
      return {};
    return QJsonDocument::fromJson(f.readAll())["auth"].toArray();
  }

  testsite::TestSite site{std::chrono::seconds(200)};
};

TEST_F(MainWindowE2E, CopiedSignInRequestIsPastedApprovedWithTheKeyboardAndVerifiedByTheWebsite) {
  const QJsonObject identity = setUpIdentity(kInstance, "Ada Lovelace");
  ASSERT_FALSE(identity.isEmpty());
  QProcess *app = shown;
  const XWin win = shownWindow;
  pump(1500);

  const testsite::IssuedRequest request = site.issue(QStringLiteral("Test Site"));
  copyToClipboard(request.json());
  auto sheet = pasteRequest(app, win, "e2e-main-signin");
  ASSERT_TRUE(sheet.has_value()) << logs[app].toStdString();
  EXPECT_TRUE(site.callbacks().isEmpty()) << "nothing is sent before the approval";
  // The sheet opens with "Approve" focused and default: Return approves.
  x.key("Return");
  expectVerifiedSignIn(request, identity["vladHex"].toString());
  shootScreen("e2e-main-signin-sent.png");

  // The Sign-In tab's history holds the approved, pasted sign-in.
  ASSERT_TRUE(pumpUntil([&] { return !storedSignIns().isEmpty(); }, 10000));
  const QJsonObject event = storedSignIns().first().toObject();
  EXPECT_EQ(event["relyingParty"].toString(), "Test Site");
  EXPECT_EQ(event["status"].toString(), "approved");
  EXPECT_TRUE(event["detail"].toString().startsWith("Pasted · challenge "))
      << event["detail"].toString().toStdString();
  pump(1500);
  shoot(win, "e2e-main-signin-history.png");
}

TEST_F(MainWindowE2E, ScreenLockSetInSettingsLocksTheNextStartAndConfirmationAsksForThePin) {
  const QJsonObject identity = setUpIdentity(kInstance, "Ada Lovelace");
  ASSERT_FALSE(identity.isEmpty());
  QProcess *app = shown;
  XWin win = shownWindow;
  pump(1500);

  // Settings → Privacy → App lock, all with the keyboard; no PIN yet, so one is set first.
  x.focus(win.id);
  x.key("comma", {"Control_L"});
  pump(500);
  tabs(kTabsToPrivacy);
  x.key("space");
  pump(500);
  tabs(kTabsToAppLock);
  shoot(win, "e2e-main-privacy.png");
  x.key("space");
  ASSERT_TRUE(waitForDialog(app, QStringLiteral("Set a PIN")).has_value());
  x.type("1234");
  x.key("Return");
  x.type("1234");
  shootScreen("e2e-main-newpin.png");
  x.key("Return");
  ASSERT_TRUE(pumpUntil([&] { return storedSettings(kInstance)["screenLock"].toBool(); }, 5000));
  EXPECT_FALSE(storedSettings(kInstance)["pinHash"].toString().isEmpty());
  shoot(win, "e2e-main-privacy-locked.png");
  ASSERT_TRUE(closeApp(app, win));

  // The next start shows the lock screen and nothing of the window under it.
  app = start(program, {QStringLiteral("--instance=") + kInstance}, appEnv);
  ASSERT_TRUE(waitForLog(app, "root: application", 20000)) << logs[app].toStdString();
  auto again = waitForWindow(app);
  ASSERT_TRUE(again.has_value());
  win = *again;
  pump(1500);
  x.focus(win.id);
  shoot(win, "e2e-main-locked.png");
  EXPECT_TRUE(onlyCentreShows(x.grab(win.id), 200));

  // A wrong PIN is refused, and the typed digits stay; the right one opens the window.
  const QImage beforeWrong = x.grab(win.id);
  x.type("0000");
  x.key("Return");
  pump(800);
  const QImage refused = x.grab(win.id);
  shoot(win, "e2e-main-wrong-pin.png");
  EXPECT_TRUE(onlyCentreShows(refused, 200)) << "a wrong PIN leaves it locked";
  EXPECT_NE(refused, beforeWrong) << "the refusal is shown";
  x.key("a", {"Control_L"});
  x.type("1234");
  x.key("Return");
  pump(1000);
  shoot(win, "e2e-main-unlocked.png");
  EXPECT_FALSE(onlyCentreShows(x.grab(win.id), 200)) << "the right PIN unlocks";

  // Settings → Signing → Confirm every signature; a PIN exists, so it turns on at once.
  x.key("comma", {"Control_L"});
  pump(500);
  tabs(kTabsToConfirmEvery);
  x.key("space");
  shoot(win, "e2e-main-signing-confirm.png");
  ASSERT_TRUE(pumpUntil([&] { return storedSettings(kInstance)["biometricPerAction"].toBool(); }, 5000));

  // A sign-in approved in the sheet waits for the PIN before anything is sent.
  const testsite::IssuedRequest request = site.issue(QStringLiteral("Test Site"));
  copyToClipboard(request.json());
  ASSERT_TRUE(pasteRequest(app, win, "e2e-main-confirm").has_value()) << logs[app].toStdString();
  x.key("Return");
  auto ask = waitForDialog(app, QStringLiteral("Enter your PIN"));
  shootScreen("e2e-main-confirm-pin.png");
  ASSERT_TRUE(ask.has_value());
  pump(500);
  EXPECT_TRUE(site.callbacks().isEmpty()) << "nothing is sent before the owner confirms";
  x.type("1234");
  x.key("Return");
  expectVerifiedSignIn(request, identity["vladHex"].toString());
}

} // namespace

int main(int argc, char **argv) {
  return runTestsOnOwnXServer(argc, argv);
}
