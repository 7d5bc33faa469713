// The real "tallowmark" under a virtual X server: the Passwords section used with the keyboard
// (a login added, searched, its password copied and cleared from the clipboard after a minute,
// still there after a restart), and a browser's fill request answered in the fill sheet, with the
// test relay and the browser harness as processes on loopback: paired through the settings, the
// code typed, a login chosen, the harness opening the login; and a wrong code denied. And the
// same with the real extension in Debian's Chromium, driven by Playwright, through
// tallowmark-relay: filled, denied, and refused once revoked. Every wait is bounded; every
// process started here is killed at the end.
#include "AppE2E.h"
#include "TestCertificates.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Reads lines of a running process until one starts with prefix; bounded in time.
QString lineStartingWith(QProcess *p, const QString &prefix, int ms = 30000) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    while (p->canReadLine()) {
      const QString line = QString::fromUtf8(p->readLine()).trimmed();
      if (line.startsWith(prefix))
        return line.mid(prefix.size());
    }
    if (p->state() == QProcess::NotRunning)
      break;
    p->waitForReadyRead(50);
    pump(0);
  }
  return {};
}

class FillE2E : public AppE2E {
protected:
  void SetUp() override {
    AppE2E::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    shots = qEnvironmentVariable("TM_E2E_SHOTS");
  }

  // The test relay on a free loopback port; the program trusts its authority.
  void startRelay() {
    const QString dir = home.filePath("relay");
    start(qEnvironmentVariable("TM_TESTRELAY_BIN"), {"--dir", dir, "--lifetime", "240"});
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(dir + "/port") && t.elapsed() < 15000)
      pump(50);
    pump(100);
    QFile port(dir + "/port");
    ASSERT_TRUE(port.open(QIODevice::ReadOnly)) << "the test relay did not start";
    relayUrl = QStringLiteral("https://127.0.0.1:%1/").arg(QString::fromLatin1(port.readAll().trimmed()));
    caFile = dir + "/ca.pem";
    appEnv << "TALLOWMARK_TEST_RELAY_CA=" + caFile;
  }

  // tallowmark-relay over TLS on a free loopback port, with a certificate made for this run
  // that the program trusts.
  void startUserRelay() {
    const auto certificates = tallowmark::testsite::TestCertificates::generate();
    caFile = home.filePath("relay-ca.pem");
    const QString cert = home.filePath("relay-cert.pem"), key = home.filePath("relay-key.pem");
    for (const auto &[path, pem] :
         {std::pair{caFile, certificates.authority.toPem()}, std::pair{cert, certificates.server.toPem()},
          std::pair{key, certificates.serverKey.toPem()}}) {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(pem) == pem.size());
    }
    const QString portFile = home.filePath("relay.port");
    start(qEnvironmentVariable("TM_RELAY_BIN"), {"--db", home.filePath("relay.sqlite"), "--cert", cert,
                                                 "--key", key, "--port", "0", "--port-file", portFile});
    ASSERT_TRUE(pumpUntil([&] { return QFile::exists(portFile); }, 15000))
        << "tallowmark-relay did not start";
    QFile port(portFile);
    ASSERT_TRUE(port.open(QIODevice::ReadOnly));
    relayUrl = QStringLiteral("https://127.0.0.1:%1").arg(QString::fromLatin1(port.readAll().trimmed()));
    appEnv << "TALLOWMARK_TEST_RELAY_CA=" + caFile;
  }

  // Settings for an instance; TM_E2E_THEME ("dark") takes the pictures in that theme.
  QJsonObject themed(QJsonObject settings) {
    const QString theme = qEnvironmentVariable("TM_E2E_THEME");
    if (!theme.isEmpty())
      settings["themeMode"] = theme;
    return settings;
  }

  QProcess *harness(const QString &command, QStringList args) {
    args.prepend(command);
    args << "--ca" << caFile << "--state" << home.filePath("browser.json") << "--timeout"
         << "40";
    return start(qEnvironmentVariable("TM_HARNESS_BIN"), args);
  }

  // The harness's one line of JSON once it has ended.
  QJsonObject harnessAnswer(QProcess *p, int ms = 45000) {
    QElapsedTimer t;
    t.start();
    while (p->state() != QProcess::NotRunning && t.elapsed() < ms)
      pump(50);
    EXPECT_EQ(p->state(), QProcess::NotRunning) << "the harness got no answer in time";
    return QJsonDocument::fromJson(p->readAllStandardOutput().trimmed()).object();
  }

  void key(const char *keysym, const std::vector<const char *> &modifiers = {}) {
    x.key(keysym, modifiers);
    pump(120);
  }
  void tab(int times = 1) {
    for (int i = 0; i < times; ++i)
      key("Tab");
  }

  // The window titled title of the app, given the keyboard; the main window while it is shown.
  void focusMain() { x.focus(mainWindow.id); }

  // The section of the main window at rail position n (Ctrl+n).
  void goToSection(int n) {
    focusMain();
    key(QByteArray::number(n).constData(), {"Control_L"});
    pump(400);
  }

  // A point of the main window as it comes up on this screen (1200 × 839).
  void clickAt(int px, int py) {
    x.click(mainWindow.id, px, py);
    pump(500);
  }

  // Passwords → Add: the editor starts in the website field, Return saves and goes back.
  void addLogin(const QString &site, const QString &user, const QString &password) {
    goToSection(5);
    clickAt(1058, 112);
    x.type(site);
    key("Tab");
    x.type(user);
    key("Tab");
    // Without a password the generator makes one.
    if (password.isEmpty())
      clickAt(412, 295);
    else
      x.type(password);
    shoot(mainWindow, "e2e-login-editor-" + user + ".png");
    // Return saves from a field (the website's), not from the generator's button.
    if (password.isEmpty())
      clickAt(600, 127);
    key("Return");
    pump(800);
  }

  // The copy button of the list's first row.
  void copyFirstPassword() { clickAt(1069, 205); }

  // The code pasted on Settings → Browsers → Pair a browser and the browser named with Return.
  void typePairingCode(const QString &code) {
    focusMain();
    key("comma", {"Control_L"});
    pump(500);
    clickAt(82, 276);
    shoot(mainWindow, "e2e-browsers-empty.png");
    clickAt(457, 187);
    x.type(code);
    key("Return");
    pump(1500);
    shoot(mainWindow, "e2e-pair-confirm.png");
    key("Return");
  }

  // An identity set up in the program on the test network, with the code typed in the fill
  // sheet and these (username, password) logins for example.com.
  void startWithLogins(const QString &instance, const QString &name,
                       const std::vector<std::pair<QString, QString>> &logins) {
    const QString bootstrap = startPeer();
    ASSERT_FALSE(bootstrap.isEmpty()) << "the headless peer did not start";
    storeSettings(instance, themed({{"defaultPeer", bootstrap}, {"fillCodeEntry", "type"}}));
    ASSERT_FALSE(setUpIdentity(instance, name).isEmpty());
    app = shown;
    mainWindow = shownWindow;
    // The new identity's vault is attached a moment after the set-up page closes.
    pump(2000);
    for (const auto &[user, password] : logins)
      addLogin("example.com", user, password);
  }

  // The harness pairs; the code is typed on Settings → Browsers → Pair a browser and the
  // browser named with Return.
  void pairHarness() {
    QProcess *pairing = harness("pair", {"--relay", relayUrl});
    const QString code = lineStartingWith(pairing, "code: ");
    ASSERT_TRUE(code.startsWith("tm-pair:")) << "the harness gave no pairing code";
    typePairingCode(code);
    ASSERT_EQ(lineStartingWith(pairing, "sas: ").size(), 6) << "the harness was not paired";
    pump(1000);
    shoot(mainWindow, "e2e-browsers-paired.png");
  }

  // The fill sheet once it is shown over the main window; it has the keyboard.
  std::optional<XWin> waitForSheet(const QString &title = "Sign in to example.com") {
    return waitForDialog(app, title, 20000);
  }

  QProcess *app = nullptr;
  XWin mainWindow{};
  QString relayUrl, caFile, shots;
};

const QString kPassword = QStringLiteral("Correct-Horse-42");
// The Revoke button of the first paired browser on Settings → Browsers.
constexpr int kRevokeX = 1118, kRevokeY = 435;

TEST_F(FillE2E, PasswordsSectionKeepsALoginAddedWithTheKeyboardAndClearsItsCopiedPassword) {
  const QString bootstrap = startPeer();
  ASSERT_FALSE(bootstrap.isEmpty()) << "the headless peer did not start";
  storeSettings("pw", themed({{"defaultPeer", bootstrap}}));
  ASSERT_FALSE(setUpIdentity("pw", "Pat").isEmpty());
  app = shown;
  mainWindow = shownWindow;
  pump(2000);
  goToSection(5);
  shoot(mainWindow, "e2e-passwords-empty.png");
  addLogin("news.test", "pat", QString());
  addLogin("example.com", "ada@example.com", kPassword);
  shoot(mainWindow, "e2e-passwords-list.png");

  // Searching leaves one row; its copy button puts the password on the clipboard, marked for
  // clipboard managers to skip.
  clickAt(364, 120);
  x.type("exam");
  pump(500);
  shoot(mainWindow, "e2e-passwords-search.png");
  copyFirstPassword();
  EXPECT_EQ(x.clipboard(), std::optional<QByteArray>(kPassword.toUtf8()));
  EXPECT_TRUE(x.clipboardFormats().contains("x-kde-passwordManagerHint"))
      << x.clipboardFormats().join(' ').toStdString();
  shoot(mainWindow, "e2e-passwords-copied.png");

  // Still there before the minute is over, gone after it.
  QElapsedTimer copied;
  copied.start();
  while (copied.elapsed() < 50000)
    pump(200);
  EXPECT_EQ(x.clipboard(), std::optional<QByteArray>(kPassword.toUtf8())) << "cleared too early";
  while (x.clipboard() == std::optional<QByteArray>(kPassword.toUtf8()) && copied.elapsed() < 70000)
    pump(200);
  EXPECT_NE(x.clipboard(), std::optional<QByteArray>(kPassword.toUtf8())) << "not cleared after a minute";

  // After a restart the logins are read back from the vault: the first row's password copies.
  x.askToClose(mainWindow.id);
  ASSERT_TRUE(app->waitForFinished(15000));
  QDirIterator found(dataDir() + "/instances/pw", {"vault.bin"}, QDir::Files, QDirIterator::Subdirectories);
  ASSERT_TRUE(found.hasNext()) << "no vault was written";
  QFile vault(found.next());
  ASSERT_TRUE(vault.open(QIODevice::ReadOnly)) << vault.fileName().toStdString();
  EXPECT_FALSE(vault.readAll().contains(kPassword.toUtf8())) << "the vault holds the password in clear";
  app = start(program, {"--instance=pw"}, appEnv);
  auto win = waitForWindow(app, 20000);
  ASSERT_TRUE(win.has_value());
  mainWindow = *win;
  pump(1500);
  goToSection(5);
  shoot(mainWindow, "e2e-passwords-restarted.png");
  copyFirstPassword();
  EXPECT_EQ(x.clipboard(), std::optional<QByteArray>(kPassword.toUtf8()));
}

TEST_F(FillE2E, BrowserRequestIsAnsweredInTheFillSheetWithTheTypedCodeAndTheChosenLogin) {
  startRelay();
  startWithLogins("fill", "Fay", {{"ada@example.com", kPassword}, {"bob", "Bob-Pa55word"}});
  if (HasFatalFailure())
    return;
  pairHarness();

  // The code typed (checked after its fourth digit), the second login chosen, approved.
  QProcess *request = harness("request", {"--code", "42-17", "--codes", "42-17,13-58,77-02"});
  auto sheet = waitForSheet();
  ASSERT_TRUE(sheet.has_value()) << logs[app].toStdString();
  shootScreen("e2e-fill-sheet-type.png");
  x.type("4217");
  pump(500);
  // The keyboard is on the account now; Tab goes on to Deny, then Approve.
  key("Down");
  shootScreen("e2e-fill-sheet-chosen.png");
  key("Tab");
  key("Tab");
  key("space");
  const QJsonObject answer = harnessAnswer(request);
  EXPECT_EQ(answer["decision"].toString(), "ok") << QJsonDocument(answer).toJson().toStdString();
  EXPECT_EQ(answer["username"].toString(), "bob");
  EXPECT_EQ(answer["password"].toString(), "Bob-Pa55word");
  shootScreen("e2e-fill-approved.png");
  EXPECT_FALSE(waitForDialog(app, "Sign in to example.com", 2000).has_value()) << "the sheet stays open";

  // Tapping instead, set on Settings → Browsers (still shown): a wrong code tapped with the
  // keyboard, the sheet says so, and closing it as a window manager does answers the browser.
  clickAt(631, 286);
  shoot(mainWindow, "e2e-browsers-tap.png");
  QProcess *wrong = harness("request", {"--code", "42-17", "--codes", "42-17,13-58,77-02"});
  sheet = waitForSheet();
  ASSERT_TRUE(sheet.has_value());
  shootScreen("e2e-fill-sheet-tap.png");
  // The sheet has the keyboard: Tab passes its scroll area, then the first code, then the second.
  key("Tab");
  key("Tab");
  key("Tab");
  key("space");
  pump(700);
  shootScreen("e2e-fill-sheet-mismatch.png");
  x.askToClose(sheet->id);
  const QJsonObject denied = harnessAnswer(wrong);
  EXPECT_EQ(denied["decision"].toString(), "denied") << QJsonDocument(denied).toJson().toStdString();
  EXPECT_EQ(denied["reason"].toString(), "code-mismatch");
  EXPECT_TRUE(denied["password"].isNull());

  // A site without a saved login offers to add one; Esc answers that there is none.
  QProcess *unknown =
      harness("request", {"--origin", "https://shop.test", "--rp-id", "shop.test", "--title", "Shop"});
  sheet = waitForSheet("Sign in to shop.test");
  ASSERT_TRUE(sheet.has_value());
  shootScreen("e2e-fill-sheet-no-login.png");
  key("Escape");
  EXPECT_EQ(harnessAnswer(unknown)["decision"].toString(), "no-match");

  // A browser offering a new login for the site asks to save it; closed, nothing is saved.
  QProcess *save = harness("request", {"--kind", "save", "--username", "carol", "--password", "S3cret-pw"});
  sheet = waitForSheet("Save login for example.com");
  ASSERT_TRUE(sheet.has_value());
  shootScreen("e2e-fill-sheet-save.png");
  x.askToClose(sheet->id);
  EXPECT_EQ(harnessAnswer(save)["decision"].toString(), "denied");
}

// The extension as a user has it: Chromium with the built extension loaded, driven by
// Playwright (browser/test/e2e/driver.mjs), paired with the program through tallowmark-relay.
TEST_F(FillE2E, RealBrowserFillsTheApprovedLoginAndSaysWhyOtherwise) {
  if (qEnvironmentVariableIsEmpty("TM_BROWSER_DRIVER"))
    GTEST_SKIP() << "run as e2e.browser-fill, with the extension built";
  startUserRelay();
  startWithLogins("browser", "Bea", {{"ada@example.com", kPassword}});
  if (HasFatalFailure())
    return;

  QProcess *chromium = start(qEnvironmentVariable("TM_NODE"), {qEnvironmentVariable("TM_BROWSER_DRIVER")},
                             {"TM_EXTENSION_DIR=" + qEnvironmentVariable("TM_EXTENSION_DIR"),
                              "TM_BROWSER_PROFILE=" + home.filePath("chromium-profile")});
  LineProcess browser(chromium);
  ASSERT_EQ(lineStartingWith(chromium, "ready", 60000), "") << chromium->readAllStandardError().toStdString();

  // The options page's pairing code, pasted into the program.
  chromium->write(("pair " + relayUrl + "\n").toUtf8());
  const QString code = lineStartingWith(chromium, "code: ");
  ASSERT_TRUE(code.startsWith("tm-pair:"))
      << "no pairing code: " << chromium->readAllStandardError().toStdString();
  typePairingCode(code);
  ASSERT_EQ(lineStartingWith(chromium, "sas: ", 60000).size(), 6) << "the extension was not paired";
  pump(1000);
  shoot(mainWindow, "e2e-browsers-paired-chromium.png");

  // The key button in the password field asks; the program is given the keyboard, as a user
  // switches to it, and the code the page shows is typed into its sheet, then Approve.
  const auto askAndAnswer = [&](const std::vector<const char *> &keys) {
    const QString shown = browser.ask("fill", 40000).section(": ", 1);
    EXPECT_TRUE(QRegularExpression("^\\d\\d-\\d\\d$").match(shown).hasMatch()) << shown.toStdString();
    focusMain();
    auto sheet = waitForSheet();
    EXPECT_TRUE(sheet.has_value()) << logs[app].toStdString();
    if (!sheet)
      return;
    x.type(shown.left(2) + shown.right(2));
    pump(500);
    shootScreen(QStringLiteral("e2e-chromium-sheet-%1.png").arg(keys.size()));
    for (const char *k : keys)
      key(k);
  };
  // With the one login chosen, the right code typed leaves the keyboard on Approve.
  askAndAnswer({"space"});
  EXPECT_EQ(browser.ask("result", 60000).toStdString(),
            ("result: filled|ada@example.com|" + kPassword + "|Filled.").toStdString());

  // Denied: the page loaded anew keeps its form empty and the popup says so.
  askAndAnswer({"Tab", "space"});
  const QString denied = browser.ask("result", 60000);
  shootScreen("e2e-chromium-denied.png");
  EXPECT_TRUE(denied.startsWith("result: user|||Denied")) << denied.toStdString();

  // Revoked on Settings → Browsers: the program answers nothing, and the extension says in
  // words that nobody answered and why that may be.
  focusMain();
  shoot(mainWindow, "e2e-browsers-before-revoke.png");
  clickAt(kRevokeX, kRevokeY);
  shoot(mainWindow, "e2e-browsers-revoked-chromium.png");
  EXPECT_EQ(browser.ask("lifetime 12").toStdString(), "ok");
  EXPECT_TRUE(browser.ask("fill", 40000).startsWith("code: ")) << "the revoked browser did not ask";
  focusMain();
  EXPECT_FALSE(waitForDialog(app, "Sign in to example.com", 5000).has_value())
      << "a revoked browser was served";
  const QString refused = browser.ask("result", 60000);
  shootScreen("e2e-chromium-revoked.png");
  EXPECT_TRUE(refused.startsWith("result: expired|||Expired")) << refused.toStdString();
  EXPECT_TRUE(refused.contains("removed")) << refused.toStdString();
  browser.ask("quit", 5000);
}

} // namespace

int main(int argc, char **argv) {
  return runTestsOnOwnXServer(argc, argv);
}
