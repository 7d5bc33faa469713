// A user's install updated by the real program under a virtual X server: this build's host is
// installed into a folder of the user's own as scripts/install.sh lays it out, a newer host over
// the same libraries is released into a feed signed here with tessary-sign and served on
// loopback by tallowmark-testfeed, and the update is taken through the update dialog with XTest
// clicks. Every wait is bounded; every process started here, the relaunched one included, is
// killed at the end.
#include "XServer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace {

// Path below the folder → what it is: a file's SHA-256 and mode, a link's target, or a folder.
using Inventory = std::map<QString, QString>;

Inventory inventoryOf(const QString &root) {
  Inventory out;
  QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info(path);
    const QString rel = QDir(root).relativeFilePath(path);
    if (info.isSymLink()) {
      out[rel] = "link " + info.symLinkTarget();
    } else if (info.isDir()) {
      out[rel] = "dir";
    } else {
      QFile f(path);
      QCryptographicHash h(QCryptographicHash::Sha256);
      if (f.open(QIODevice::ReadOnly))
        h.addData(&f);
      out[rel] = QString::number(int(info.permissions()), 16) + " " + QString::fromLatin1(h.result().toHex());
    }
  }
  return out;
}

QByteArray readAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A program run to its end; its output, or a failure with the output.
testing::AssertionResult run(const QString &program, const QStringList &args, QByteArray *output = nullptr,
                             const QString &dir = {}) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  if (!dir.isEmpty())
    p.setWorkingDirectory(dir);
  p.start(program, args);
  const bool ended = p.waitForFinished(60000);
  const QByteArray out = p.readAll();
  if (output)
    *output = out;
  if (!ended) {
    p.kill();
    p.waitForFinished(3000);
    return testing::AssertionFailure() << program.toStdString() << " did not end";
  }
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    return testing::AssertionFailure() << program.toStdString() << " " << args.join(' ').toStdString()
                                       << " failed: " << out.toStdString();
  return testing::AssertionSuccess();
}

// Processes whose program is that file, or any file below that folder (the relaunched program
// and the install helper are nobody's children here).
std::vector<qint64> processesRunning(const QString &program, bool below = false) {
  std::vector<qint64> out;
  for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    const qint64 pid = entry.toLongLong(&number);
    const QString exe = QFileInfo("/proc/" + entry + "/exe").symLinkTarget();
    if (number && (below ? exe.startsWith(program + "/") : exe == program))
      out.push_back(pid);
  }
  return out;
}

unsigned modeOf(const QString &path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? unsigned(info.st_mode & 07777) : 0;
}

bool saturated(QRgb c) {
  const int hi = std::max({qRed(c), qGreen(c), qBlue(c)});
  const int lo = std::min({qRed(c), qGreen(c), qBlue(c)});
  return hi - lo > 60;
}

class UpdateE2E : public testing::Test {
protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !x.ok())
      GTEST_SKIP() << "no X server";
    if (!x.hasXTest())
      GTEST_SKIP() << "no XTest extension";
    ASSERT_TRUE(tmp.isValid());
    prefix = tmp.filePath("opt");
    install = prefix + "/tallowmark";
    ASSERT_TRUE(QDir().mkpath(prefix));
    // Should this process die before its tear-down, a watchdog ends what runs from the install
    // (the relaunched program is nobody's child here and would keep the X server up).
    ASSERT_TRUE(QProcess::startDetached(
        "sh", {"-c",
               "while kill -0 \"$1\" 2>/dev/null; do sleep 1; done; for p in /proc/[0-9]*; do "
               "case \"$(readlink \"$p/exe\")\" in \"$2\"/*) kill -9 \"${p#/proc/}\";; esac; done",
               "update-e2e-watchdog", QString::number(QCoreApplication::applicationPid()), prefix}));
    ASSERT_TRUE(QDir().mkpath(home()));
    ASSERT_TRUE(QDir().mkpath(tempDir()));
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("runtime")));
    ASSERT_TRUE(QFile::setPermissions(
        tmp.filePath("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // The old version, laid out as scripts/install.sh does: the build's install rules.
    ASSERT_TRUE(installBuild(install, {}));
    ASSERT_TRUE(QFile::setPermissions(install, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                   QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                   QFileDevice::ExeOther));
    oldTree = inventoryOf(install);
    oldHost = readAll(install + "/bin/tallowmark");
    ASSERT_FALSE(oldTree.empty());
  }

  void TearDown() override {
    for (auto &p : procs) {
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(3000);
      }
    }
    for (qint64 pid : processesRunning(prefix, true))
      ::kill(pid_t(pid), SIGKILL);
  }

  QString home() const { return tmp.filePath("home"); }
  // The program's temporary folder, where its downloads are staged.
  QString tempDir() const { return tmp.filePath("tmp"); }
  QString dataDir() const { return home() + "/data/Tallowmark"; }
  QString updateFiles() const { return dataDir() + "/tessary"; }

  testing::AssertionResult installBuild(const QString &dest, const QString &component) {
    QStringList args{"--install", qEnvironmentVariable("TM_BUILD_DIR"), "--prefix", dest};
    if (!component.isEmpty())
      args << "--component" << component;
    return run(qEnvironmentVariable("TM_CMAKE"), args);
  }

  QProcess *start(const QString &exe, const QStringList &args, const QStringList &extraEnv = {},
                  const QString &log = {}) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("HOME", home());
    env.insert("XDG_DATA_HOME", home() + "/data");
    env.insert("XDG_CONFIG_HOME", home() + "/config");
    env.insert("XDG_RUNTIME_DIR", tmp.filePath("runtime"));
    env.insert("TMPDIR", tempDir());
    env.insert("QT_LOGGING_RULES", "tallowmark.startup.debug=true");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    for (const char *name : {"TESSARY_TEST_FEED_URL", "TESSARY_TEST_RELEASE_KEYS", "TESSARY_TEST_FEED_CA"})
      env.remove(name);
    for (const QString &kv : extraEnv)
      env.insert(kv.section('=', 0, 0), kv.section('=', 1));
    p->setProcessEnvironment(env);
    // A file, not a pipe: the install helper and the relaunched program write on after the
    // program started here has gone.
    if (!log.isEmpty())
      p->setStandardErrorFile(log, QIODevice::Append);
    p->start(exe, args);
    EXPECT_TRUE(p->waitForStarted(5000)) << exe.toStdString();
    procs.push_back(std::move(p));
    return procs.back().get();
  }

  bool waitFor(const std::function<bool()> &done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
      if (t.elapsed() >= ms)
        return false;
      QThread::msleep(50);
    }
    return true;
  }

  std::optional<XWin> waitForTitle(qint64 pid, const QString &title, int ms = 15000) {
    std::optional<XWin> found;
    waitFor(
        [&] {
          for (const XWin &w : x.windowsOf(pid))
            if (w.title == title)
              found = w;
          return found.has_value();
        },
        ms);
    if (found)
      x.focus(found->id);
    return found;
  }

  void shootScreen(const QString &name) {
    const QString dir = qEnvironmentVariable("TM_E2E_SHOTS");
    if (!dir.isEmpty()) {
      QThread::msleep(300);
      x.grab(x.root()).save(QDir(dir).filePath(name));
    }
  }

  // The user's first start of the old version, as the default instance or the named one: an
  // identity set up with the keyboard. Updating is off in this run (no feed in the environment),
  // so nothing but the user's data is made.
  void setUpUserData(const QString &instance = {}) {
    const QString portFile = tmp.filePath("peer.port");
    if (!QFile::exists(portFile))
      start(qEnvironmentVariable("TM_PEER_BIN"),
            {"--port", "0", "--port-file", portFile, "--exit-after", "120"});
    ASSERT_TRUE(
        waitFor([&] { return QFile::exists(portFile) && !readAll(portFile).trimmed().isEmpty(); }, 15000));
    const QString peer = "/ip4/127.0.0.1/udp/" + QString::fromLatin1(readAll(portFile)).trimmed();
    const QString prefs = instance.isEmpty() ? "tm." : "tm.inst." + instance + ".";
    const QString data = instance.isEmpty() ? dataDir() : dataDir() + "/instances/" + instance;
    ASSERT_TRUE(QDir().mkpath(dataDir() + "/preferences"));
    ASSERT_TRUE(writeAll(dataDir() + "/preferences/" + prefs + "tm_settings_v1.value",
                         QJsonDocument(QJsonObject{{"defaultPeer", peer}}).toJson(QJsonDocument::Compact)));
    const QString log = tmp.filePath("first-run" + instance + ".log");
    QProcess *first =
        start(install + "/bin/tallowmark",
              instance.isEmpty() ? QStringList() : QStringList{"--instance=" + instance}, {}, log);
    ASSERT_TRUE(waitFor([&] { return readAll(log).contains("root: application"); }, 20000))
        << readAll(log).data();
    std::optional<XWin> win;
    ASSERT_TRUE(waitFor([&] { return (win = x.windowOf(first->processId())).has_value(); }, 10000));
    x.focus(win->id);
    // The set-up page slides in and takes the keyboard on its name field only then.
    QThread::msleep(1500);
    x.type("Ada Lovelace");
    x.key("Return");
    ASSERT_TRUE(waitFor(
        [&] { return !identitiesFile(data).isEmpty() && readAll(identitiesFile(data)).contains("vladHex"); },
        30000))
        << readAll(log).data();
    QThread::msleep(500);
    x.askToClose(win->id);
    ASSERT_TRUE(first->waitForFinished(10000));
    if (!instance.isEmpty())
      return;
    userStore = identitiesFile(data);
    userStoreBytes = readAll(userStore);
    ASSERT_FALSE(userStoreBytes.isEmpty());
  }

  // What the program left in its temporary folder.
  QStringList stagedEntries() const {
    return QDir(tempDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  }

  QString identitiesFile(const QString &data) const {
    // The named instances' data lies below the default one's.
    QDirIterator it(data, {"identities.json"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
      if (const QString path = it.next(); data != dataDir() || !path.startsWith(data + "/instances/"))
        return path;
    return QString();
  }

  // The newer version released as scripts/make-release.sh does, into a feed served on loopback;
  // `tamper` changes one byte of the artifact after signing.
  void publishNextRelease(bool tamper) {
    const QString sign = qEnvironmentVariable("TM_SIGN_BIN");
    const QString key = tmp.filePath("release.key");
    QByteArray keyOut;
    ASSERT_TRUE(run(sign, {"keygen", "--out", key}, &keyOut));
    const QString keyText = QString::fromUtf8(keyOut);
    const QString keyId = keyText.section("key id: ", 1).section('\n', 0, 0).trimmed();
    const QString publicKey = keyText.section("public key: ", 1).section('\n', 0, 0).trimmed();
    ASSERT_FALSE(keyId.isEmpty());

    // v2's tree: the same libraries and helper, the newer host and its install-info.json, in
    // the archive's one top folder named after the product as the release script does.
    const QString stage = tmp.filePath("next");
    const QString tree = stage + "/Tallowmark";
    ASSERT_TRUE(installBuild(tree, {}));
    QFile::remove(tree + "/bin/tallowmark");
    QFile::remove(tree + "/share/tallowmark/install-info.json");
    ASSERT_TRUE(installBuild(tree, "e2e-next"));
    nextTree = inventoryOf(tree);
    nextHost = readAll(tree + "/bin/tallowmark");

    const QString feed = tmp.filePath("feed");
    const QString version = qEnvironmentVariable("TM_NEXT_VERSION");
    const QString build = qEnvironmentVariable("TM_NEXT_BUILD");
    ASSERT_TRUE(QDir().mkpath(feed + "/" + version));
    const QString zip = feed + "/" + version + "/tallowmark-" + version + "-linux.zip";
    artifact = zip;
    // The release script's ZIP, compressed fast: the test's time goes to the update itself.
    ASSERT_TRUE(run("zip", {"-q", "-1", "-r", "-X", zip, "Tallowmark"}, nullptr, stage));

    const QString ca = tmp.filePath("feed-ca.pem");
    QProcess *server = start(qEnvironmentVariable("TM_TESTFEED_BIN"), {feed, ca, "200"});
    ASSERT_TRUE(waitFor(
        [&] {
          server->waitForReadyRead(20);
          return server->canReadLine();
        },
        10000));
    const QString base = "https://127.0.0.1:" + QString::fromLatin1(server->readLine()).trimmed();

    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    const QString descriptor =
        QString(
            R"({"schemaVersion": 3, "packageId": "com.corvelsystems.tallowmarkapp", "appName": "Tallowmark",
 "version": "%1", "buildNumber": %2, "platform": "linux", "channel": "stable",
 "artifact": {"kind": "zip", "url": "%3/%1/tallowmark-%1-linux.zip"},
 "install": {"strategy": "wholeBundleReplace"}, "generatedAt": "%4"})")
            .arg(version, build, base, now);
    ASSERT_TRUE(writeAll(tmp.filePath("release.json"), descriptor.toUtf8()));
    ASSERT_TRUE(run(sign, {"sign-descriptor", "--key", key, "--in", tmp.filePath("release.json"),
                           "--artifact", zip, "--out", feed + "/" + version + "/release.json"}));
    const QString index = QString(R"({"schemaVersion": 3, "appName": "Tallowmark", "generatedAt": "%4",
 "items": [{"version": "%1", "buildNumber": %2, "platform": "linux", "channel": "stable",
            "release": "%3/%1/release.json"}]})")
                              .arg(version, build, base, now);
    ASSERT_TRUE(writeAll(tmp.filePath("app-archive.json"), index.toUtf8()));
    ASSERT_TRUE(run(sign, {"sign-feed", "--key", key, "--in", tmp.filePath("app-archive.json"), "--out",
                           feed + "/app-archive.json"}));
    if (tamper) {
      QByteArray bytes = readAll(zip);
      bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
      ASSERT_TRUE(writeAll(zip, bytes));
    }
    feedEnv = {"TESSARY_TEST_FEED_URL=" + base + "/app-archive.json",
               "TESSARY_TEST_RELEASE_KEYS=" + keyId + "=" + publicKey, "TESSARY_TEST_FEED_CA=" + ca};
  }

  // The dialog's rightmost button, bottom right inside the dialog's margins (24 and 16): its
  // fill where no label reaches, and a click on it.
  bool primaryButtonShown(const XWin &w) {
    const QImage img = x.grab(w.id);
    return !img.isNull() && saturated(img.pixel(img.width() - 34, img.height() - 21));
  }
  void clickPrimaryButton(const XWin &w) {
    const QImage img = x.grab(w.id);
    x.click(w.id, img.width() - 40, img.height() - 30);
  }
  // The outlined buttons of the dialog's bottom row, right to left, found by their frames: a
  // column of the row where a frame's side runs taller than any letter or glyph.
  std::vector<int> buttonCentresFromTheRight(const XWin &w) {
    const QImage img = x.grab(w.id);
    std::vector<int> centres;
    if (img.isNull())
      return centres;
    const QRgb ground = img.pixel(img.width() - 3, img.height() - 3);
    const auto differs = [ground](QRgb c) {
      return std::abs(qRed(c) - qRed(ground)) + std::abs(qGreen(c) - qGreen(ground)) +
                 std::abs(qBlue(c) - qBlue(ground)) >
             24;
    };
    std::vector<int> sides;
    for (int px = img.width() - 1; px >= 0; --px) {
      int run = 0, longest = 0;
      for (int py = img.height() - 60; py < img.height() - 8; ++py) {
        run = differs(img.pixel(px, py)) ? run + 1 : 0;
        longest = std::max(longest, run);
      }
      // A side is a pixel or two wide: one column stands for it.
      if (longest >= 20 && (sides.empty() || sides.back() - px > 2))
        sides.push_back(px);
    }
    // Right side, then left side, button after button.
    for (size_t i = 0; i + 1 < sides.size(); i += 2)
      centres.push_back((sides[i] + sides[i + 1]) / 2);
    return centres;
  }

  // The old version started on the user's data with the feed: its update dialog once offered.
  std::optional<XWin> startWithUpdateOffered(const QString &log) {
    app = start(install + "/bin/tallowmark", {}, feedEnv, log);
    auto dialog = waitForTitle(app->processId(), "Update Available", 30000);
    if (!dialog)
      ADD_FAILURE() << "no update offered: " << readAll(log).toStdString();
    else if (!waitFor([&] { return primaryButtonShown(*dialog); }, 5000))
      ADD_FAILURE() << "no Download button";
    return dialog;
  }

  // The application menu's "Check for Updates…", right after "About Tallowmark".
  void chooseCheckForUpdates(qint64 pid) {
    // The main window: the program's one window whose title names the product.
    std::optional<XWin> win;
    ASSERT_TRUE(waitFor(
        [&] {
          for (const XWin &w : x.windowsOf(pid))
            if (w.title.startsWith("Tallowmark"))
              win = w;
          return win.has_value();
        },
        10000));
    x.focus(win->id);
    x.click(win->id, 30, 9);
    QThread::msleep(300);
    shootScreen("e2e-update-menu.png");
    for (int i = 0; i < 2; ++i)
      x.key("Down");
    shootScreen("e2e-update-menu-item.png");
    x.key("Return");
  }

  // "Restart to update" once shown, then "Restart": the old process hands over and ends.
  void restartToUpdate(const XWin &dialog, const QString &log) {
    clickPrimaryButton(dialog);
    auto confirm = waitForTitle(app->processId(), "Are you sure?");
    ASSERT_TRUE(confirm.has_value());
    shootScreen("e2e-update-confirm.png");
    clickPrimaryButton(*confirm);
    ASSERT_TRUE(app->waitForFinished(30000)) << readAll(log).toStdString();
  }

  // The relaunched new version: its process, once its window is up. `others` runs on from the
  // same folder until the swap moves it aside.
  qint64 awaitRelaunched(const QString &log, qint64 others = 0) {
    const QString program = install + "/bin/tallowmark";
    std::vector<qint64> relaunched;
    if (!waitFor(
            [&] {
              relaunched = processesRunning(program);
              std::erase(relaunched, others);
              return !relaunched.empty();
            },
            30000)) {
      ADD_FAILURE() << "nothing relaunched: " << readAll(log).toStdString();
      return 0;
    }
    EXPECT_EQ(relaunched.size(), 1u);
    EXPECT_TRUE(waitFor([&] { return readAll(log).count("root: application") == 2; }, 30000))
        << readAll(log).toStdString();
    EXPECT_TRUE(waitFor([&] { return x.windowOf(relaunched.front()).has_value(); }, 10000))
        << "the new version shows its window";
    return relaunched.front();
  }

  // The install journals and their locks; the recovery removes those that ended.
  QStringList journals() const {
    return QDir(updateFiles() + "/transactions").entryList({"*.json", "*.lock"}, QDir::Files);
  }

  // "Download", then "Restart to update" and "Restart": the old process hands over and ends.
  void takeUpdate(const QString &log) {
    auto dialog = startWithUpdateOffered(log);
    ASSERT_TRUE(dialog.has_value());
    shootScreen("e2e-update-available.png");
    const QImage offered = x.grab(dialog->id);
    clickPrimaryButton(*dialog);
    // Downloaded, checked and staged: "Restart to update" replaces "Skip this version" and
    // "Download".
    ASSERT_TRUE(waitFor([&] { return x.grab(dialog->id) != offered && primaryButtonShown(*dialog); }, 60000))
        << readAll(log).toStdString();
    QThread::msleep(300);
    shootScreen("e2e-update-ready.png");
    ASSERT_NO_FATAL_FAILURE(restartToUpdate(*dialog, log));
  }

  QStringList prefixEntries() const {
    return QDir(prefix).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  }

  XServer x;
  QTemporaryDir tmp;
  QString prefix, install;
  Inventory oldTree, nextTree;
  QByteArray oldHost, nextHost;
  QString userStore;
  QByteArray userStoreBytes;
  QStringList feedEnv;
  QString artifact;
  QProcess *app = nullptr;
  std::vector<std::unique_ptr<QProcess>> procs;
};

TEST_F(UpdateE2E, DownloadAndRestartRunTheNewVersionFromTheSameFolderWithTheUsersDataIntact) {
  ASSERT_NO_FATAL_FAILURE(setUpUserData());
  ASSERT_NO_FATAL_FAILURE(publishNextRelease(false));
  const QString log = tmp.filePath("update.log");
  ASSERT_NO_FATAL_FAILURE(takeUpdate(log));

  // The helper swaps the folder and starts the new version.
  const qint64 next = awaitRelaunched(log);
  ASSERT_GT(next, 0);
  EXPECT_EQ(readAll(QString("/proc/%1/exe").arg(next)), nextHost) << "the process runs the newer host";

  // Its application menu's "Check for Updates…" finds it the newest release of the feed.
  ASSERT_NO_FATAL_FAILURE(chooseCheckForUpdates(next));
  EXPECT_TRUE(waitForTitle(next, "Tallowmark is up to date", 15000).has_value());
  shootScreen("e2e-update-up-to-date.png");

  EXPECT_EQ(inventoryOf(install), nextTree) << "the install folder holds the new version's tree";
  EXPECT_EQ(inventoryOf(prefix + "/.tallowmark-previous"), oldTree) << "the previous version is kept whole";
  const QJsonObject info =
      QJsonDocument::fromJson(readAll(install + "/share/tallowmark/install-info.json")).object();
  EXPECT_EQ(info["version"].toString(), qEnvironmentVariable("TM_NEXT_VERSION"));
  EXPECT_EQ(info["buildNumber"].toInteger(), qEnvironmentVariable("TM_NEXT_BUILD").toLongLong());
  EXPECT_EQ(prefixEntries(), QStringList({".tallowmark-previous", "tallowmark"}))
      << "nothing incoming is left beside the install";

  EXPECT_EQ(readAll(userStore), userStoreBytes) << "the user's data is untouched";
  EXPECT_FALSE(QFile::exists(updateFiles() + "/pending-install-stable.json")) << "the marker is gone";
  const QJsonObject feedState =
      QJsonDocument::fromJson(readAll(updateFiles() + "/feed-state-stable.json")).object();
  EXPECT_FALSE(feedState.isEmpty()) << readAll(updateFiles() + "/feed-state-stable.json").toStdString();
  EXPECT_EQ(feedState,
            QJsonObject({{"linux", QJsonObject{{"version", qEnvironmentVariable("TM_NEXT_VERSION")},
                                               {"buildNumber",
                                                qEnvironmentVariable("TM_NEXT_BUILD").toLongLong()}}}}));
  // The recovery settled the transaction and removed its journal; nothing staged is left.
  EXPECT_TRUE(waitFor([&] { return journals().isEmpty(); }, 10000)) << journals().join(' ').toStdString();
  EXPECT_EQ(stagedEntries(), QStringList());
}

TEST_F(UpdateE2E, ADownloadWhoseDialogWasClosedComesBackFromTheMenuGoesOnAndInstalls) {
  ASSERT_NO_FATAL_FAILURE(setUpUserData());
  ASSERT_NO_FATAL_FAILURE(publishNextRelease(false));
  // The feed holds the archive's answer until the test lets it go.
  const QString hold = artifact + ".hold";
  ASSERT_TRUE(writeAll(hold, {}));
  const QString log = tmp.filePath("update.log");
  auto dialog = startWithUpdateOffered(log);
  ASSERT_TRUE(dialog.has_value());
  clickPrimaryButton(*dialog);
  // Downloading: the progress button in place of "Download" has no fill.
  ASSERT_TRUE(waitFor([&] { return !primaryButtonShown(*dialog); }, 15000));
  shootScreen("e2e-update-downloading.png");
  x.focus(dialog->id);
  x.key("Escape");
  ASSERT_TRUE(waitFor(
      [&] {
        for (const XWin &w : x.windowsOf(app->processId()))
          if (w.title == "Update Available")
            return false;
        return true;
      },
      10000))
      << "an optional download's dialog closes";

  ASSERT_NO_FATAL_FAILURE(chooseCheckForUpdates(app->processId()));
  auto again = waitForTitle(app->processId(), "Update Available", 15000);
  ASSERT_TRUE(again.has_value()) << "the menu brings the download back";
  QThread::msleep(300);
  EXPECT_FALSE(primaryButtonShown(*again)) << "still downloading";
  shootScreen("e2e-update-downloading-again.png");
  ASSERT_TRUE(QFile::remove(hold));
  ASSERT_TRUE(waitFor([&] { return primaryButtonShown(*again); }, 60000)) << readAll(log).toStdString();
  shootScreen("e2e-update-ready-again.png");
  ASSERT_NO_FATAL_FAILURE(restartToUpdate(*again, log));

  const qint64 next = awaitRelaunched(log);
  ASSERT_GT(next, 0);
  EXPECT_EQ(readAll(QString("/proc/%1/exe").arg(next)), nextHost);
  EXPECT_EQ(inventoryOf(install), nextTree);
  EXPECT_EQ(readAll(userStore), userStoreBytes);
  EXPECT_TRUE(waitFor([&] { return !QFile::exists(updateFiles() + "/pending-install-stable.json"); }, 10000));
}

TEST_F(UpdateE2E, TamperedArtifactFailsInTheDialogAndLeavesTheInstallAsItWas) {
  ASSERT_NO_FATAL_FAILURE(setUpUserData());
  ASSERT_NO_FATAL_FAILURE(publishNextRelease(true));
  const QString log = tmp.filePath("update.log");
  auto dialog = startWithUpdateOffered(log);
  ASSERT_TRUE(dialog.has_value());
  clickPrimaryButton(*dialog);
  auto failed = waitForTitle(app->processId(), "Update failed", 60000);
  ASSERT_TRUE(failed.has_value()) << readAll(log).toStdString();
  QThread::msleep(300);
  shootScreen("e2e-update-tampered.png");

  // "View report" (between "Check again" and "Close"), then "Copy report": the report names
  // the mismatch.
  const std::vector<int> buttons = buttonCentresFromTheRight(*failed);
  ASSERT_EQ(buttons.size(), 3u);
  const QImage failedImage = x.grab(failed->id);
  x.click(failed->id, buttons[1], failedImage.height() - 30);
  std::optional<XWin> report;
  ASSERT_TRUE(waitFor(
      [&] {
        for (const XWin &w : x.windowsOf(app->processId()))
          if (w.title == "Update failed" && w.id != failed->id)
            report = w;
        return report.has_value();
      },
      10000));
  x.focus(report->id);
  QThread::msleep(300);
  shootScreen("e2e-update-tampered-report.png");
  // The actions box (292 wide) at the bottom right: "Copy report" on the left of its first row,
  // "Close" alone on the second.
  const QImage reportImage = x.grab(report->id);
  x.click(report->id, reportImage.width() - 24 - 292 + 70, reportImage.height() - 16 - 52 - 20);
  const QString copied = x.clipboardText();
  EXPECT_TRUE(copied.contains("SHA-256 mismatch")) << copied.toStdString();

  EXPECT_EQ(app->state(), QProcess::Running) << "nothing restarts";
  EXPECT_EQ(inventoryOf(install), oldTree) << "the install is untouched";
  EXPECT_EQ(prefixEntries(), QStringList({"tallowmark"}));
  EXPECT_FALSE(QFile::exists(updateFiles() + "/pending-install-stable.json"));
  EXPECT_FALSE(QDir(updateFiles() + "/transactions").exists()) << "no install was begun";
  EXPECT_EQ(stagedEntries(), QStringList()) << "the refused download is not kept";
}

// Two instances from one install: the named one takes the update and relaunches as the new
// version, the default one, still running from the previous folder, tells its user once its
// window gains focus, and both started again find nothing of the install left.
TEST_F(UpdateE2E, AnInstanceUpdatedByAnotherTellsItsUserAndBothStartAgainClean) {
  ASSERT_NO_FATAL_FAILURE(setUpUserData());
  ASSERT_NO_FATAL_FAILURE(setUpUserData("b"));
  ASSERT_NO_FATAL_FAILURE(publishNextRelease(false));
  const QString program = install + "/bin/tallowmark";
  const auto windowTitled = [&](qint64 pid, const QString &title) {
    for (const XWin &w : x.windowsOf(pid))
      if (w.title == title)
        return true;
    return false;
  };
  const auto mainWindowOf = [&](qint64 pid) {
    std::optional<XWin> win;
    waitFor(
        [&] {
          for (const XWin &w : x.windowsOf(pid))
            if (w.title.startsWith("Tallowmark") && w.title != "Tallowmark was updated")
              win = w;
          return win.has_value();
        },
        10000);
    return win;
  };

  // The default instance checks at start; its user closes the offer and goes on.
  const QString firstLog = tmp.filePath("default.log");
  auto offer = startWithUpdateOffered(firstLog);
  ASSERT_TRUE(offer.has_value());
  QProcess *first = app;
  x.focus(offer->id);
  x.key("Escape");
  ASSERT_TRUE(waitFor([&] { return !windowTitled(first->processId(), "Update Available"); }, 10000));
  // No window manager here hands the focus back from a closed dialog.
  const std::optional<XWin> firstWindow = mainWindowOf(first->processId());
  ASSERT_TRUE(firstWindow.has_value());
  x.focus(firstWindow->id);

  // The named instance checks only when asked: its menu finds the release, and it installs it.
  const QString namedLog = tmp.filePath("named.log");
  app = start(program, {"--instance=b"}, feedEnv, namedLog);
  ASSERT_TRUE(waitFor([&] { return readAll(namedLog).contains("root: application"); }, 30000))
      << readAll(namedLog).toStdString();
  ASSERT_NO_FATAL_FAILURE(chooseCheckForUpdates(app->processId()));
  auto dialog = waitForTitle(app->processId(), "Update Available", 15000);
  ASSERT_TRUE(dialog.has_value()) << [&] {
    QStringList titles;
    for (const XWin &w : x.windowsOf(app->processId()))
      titles << w.title;
    return titles.join(" | ").toStdString();
  }();
  ASSERT_TRUE(waitFor([&] { return primaryButtonShown(*dialog); }, 5000));
  const QImage offered = x.grab(dialog->id);
  clickPrimaryButton(*dialog);
  ASSERT_TRUE(waitFor([&] { return x.grab(dialog->id) != offered && primaryButtonShown(*dialog); }, 60000))
      << readAll(namedLog).toStdString();
  QThread::msleep(300);
  ASSERT_NO_FATAL_FAILURE(restartToUpdate(*dialog, namedLog));
  const qint64 named = awaitRelaunched(namedLog, first->processId());
  ASSERT_GT(named, 0);
  EXPECT_EQ(readAll(QString("/proc/%1/exe").arg(named)), nextHost);
  EXPECT_TRUE(readAll(QString("/proc/%1/cmdline").arg(named)).split('\0').contains("--instance=b"))
      << "it comes back as the same instance";

  // The default instance runs on from the previous folder until its window gains focus.
  ASSERT_EQ(first->state(), QProcess::Running);
  EXPECT_EQ(readAll(QString("/proc/%1/exe").arg(first->processId())), oldHost);
  EXPECT_FALSE(windowTitled(first->processId(), "Tallowmark was updated"));
  x.focus(firstWindow->id);
  auto told = waitForTitle(first->processId(), "Tallowmark was updated", 15000);
  ASSERT_TRUE(told.has_value()) << readAll(firstLog).toStdString() << [&] {
    shootScreen("e2e-update-other-instance-failed.png");
    QStringList titles;
    for (const XWin &w : x.windowsOf(first->processId()))
      titles << w.title;
    return titles.join(" | ").toStdString();
  }();
  QThread::msleep(300);
  shootScreen("e2e-update-other-instance.png");
  ASSERT_TRUE(waitFor([&] { return primaryButtonShown(*told); }, 5000));
  clickPrimaryButton(*told); // "OK"
  ASSERT_TRUE(waitFor([&] { return !windowTitled(first->processId(), "Tallowmark was updated"); }, 10000));

  // Both quit and are started again.
  x.askToClose(firstWindow->id);
  ASSERT_TRUE(first->waitForFinished(15000)) << readAll(firstLog).toStdString();
  const std::optional<XWin> namedWindow = mainWindowOf(named);
  ASSERT_TRUE(namedWindow.has_value());
  x.askToClose(namedWindow->id);
  ASSERT_TRUE(waitFor([&] { return processesRunning(prefix, true).empty(); }, 15000)) << "both instances end";
  const QString againLog = tmp.filePath("default-again.log");
  const QString namedAgainLog = tmp.filePath("named-again.log");
  QProcess *again = start(program, {}, feedEnv, againLog);
  QProcess *namedAgain = start(program, {"--instance=b"}, feedEnv, namedAgainLog);
  ASSERT_TRUE(waitFor([&] { return readAll(againLog).contains("root: application"); }, 30000))
      << readAll(againLog).toStdString();
  ASSERT_TRUE(waitFor([&] { return readAll(namedAgainLog).contains("root: application"); }, 30000))
      << readAll(namedAgainLog).toStdString();
  EXPECT_EQ(readAll(QString("/proc/%1/exe").arg(again->processId())), nextHost);
  EXPECT_EQ(readAll(QString("/proc/%1/exe").arg(namedAgain->processId())), nextHost);

  EXPECT_TRUE(waitFor([&] { return !QFile::exists(updateFiles() + "/pending-install-stable.json"); }, 15000))
      << "the marker is gone";
  EXPECT_TRUE(waitFor([&] { return journals().isEmpty(); }, 15000)) << journals().join(' ').toStdString();
  // The default instance's start-up check works in a folder of its own there until it ends.
  EXPECT_TRUE(waitFor([&] { return stagedEntries().isEmpty(); }, 15000))
      << stagedEntries().join(' ').toStdString();
  EXPECT_EQ(prefixEntries(), QStringList({".tallowmark-previous", "tallowmark"}));
  EXPECT_EQ(inventoryOf(install), nextTree);
  EXPECT_EQ(readAll(userStore), userStoreBytes);
}

// The helper killed where it stops: before the exchange the old version stays whole, after it
// the new one; either way the next start cleans up and clears the marker.
struct KillPoint {
  const char *step;
  bool newVersionStays;
};

class UpdateKilledHelperE2E : public UpdateE2E, public testing::WithParamInterface<KillPoint> {};

TEST_P(UpdateKilledHelperE2E, NextStartEndsWithOneWholeVersion) {
  const KillPoint kill = GetParam();
  ASSERT_NO_FATAL_FAILURE(setUpUserData());
  ASSERT_NO_FATAL_FAILURE(publishNextRelease(false));
  // The old install's helper is the test build that stops for good after the step.
  const QString helper = install + "/libexec/tallowmark/tessary-install-helper";
  ASSERT_TRUE(QFile::remove(helper));
  ASSERT_TRUE(QFile::copy(qEnvironmentVariable("TM_HOOKED_HELPER"), helper));
  oldTree = inventoryOf(install);
  feedEnv << QString("TESSARY_HELPER_PAUSE_AT=") + kill.step;
  ASSERT_NO_FATAL_FAILURE(takeUpdate(tmp.filePath("update.log")));

  QString pauseMarker;
  ASSERT_TRUE(waitFor(
      [&] {
        const QStringList paused = QDir(updateFiles() + "/transactions").entryList({"*.paused"}, QDir::Files);
        pauseMarker = paused.isEmpty() ? QString() : updateFiles() + "/transactions/" + paused.first();
        return !pauseMarker.isEmpty() && readAll(pauseMarker).endsWith('\n');
      },
      30000));
  const pid_t helperPid = pid_t(readAll(pauseMarker).trimmed().toInt());
  ASSERT_GT(helperPid, 0);
  ASSERT_EQ(::kill(helperPid, SIGKILL), 0);
  ASSERT_TRUE(waitFor([&] { return !QFile::exists(QString("/proc/%1/exe").arg(helperPid)); }, 5000));
  const Inventory &expected = kill.newVersionStays ? nextTree : oldTree;
  EXPECT_EQ(inventoryOf(install), expected) << "the install folder holds one whole tree";

  // The marker the old process left names the release and this transaction, readable by the
  // user alone.
  const QString markerPath = updateFiles() + "/pending-install-stable.json";
  const QJsonObject marker = QJsonDocument::fromJson(readAll(markerPath)).object();
  EXPECT_EQ(marker["updateVersion"].toString(), qEnvironmentVariable("TM_NEXT_VERSION"));
  EXPECT_EQ(marker["updateBuildNumber"].toInteger(), qEnvironmentVariable("TM_NEXT_BUILD").toLongLong());
  EXPECT_TRUE(QFile::exists(updateFiles() + "/transactions/" + marker["transactionId"].toString() + ".json"));
  EXPECT_EQ(modeOf(markerPath), 0600);
  EXPECT_EQ(modeOf(updateFiles()), 0700);

  // The user starts the program again: its recovery finishes or rolls back the install.
  feedEnv.removeLast();
  const QString log = tmp.filePath("next-start.log");
  app = start(install + "/bin/tallowmark", {}, feedEnv, log);
  ASSERT_TRUE(waitFor([&] { return readAll(log).contains("root: application"); }, 30000))
      << readAll(log).data();
  EXPECT_TRUE(waitFor([&] { return !QFile::exists(updateFiles() + "/pending-install-stable.json"); }, 15000))
      << "the marker is cleared";
  EXPECT_TRUE(waitFor([&] { return journals().isEmpty(); }, 10000))
      << "the settled journal goes: " << journals().join(' ').toStdString();
  if (!kill.newVersionStays) {
    // The rolled-back update is told once, then offered again.
    auto told = waitForTitle(app->processId(), "Update failed", 30000);
    ASSERT_TRUE(told.has_value()) << readAll(log).toStdString();
    QThread::msleep(300);
    shootScreen("e2e-update-rolled-back.png");
    ASSERT_TRUE(waitFor([&] { return primaryButtonShown(*told); }, 5000));
    clickPrimaryButton(*told); // "Close"
    auto offered = waitForTitle(app->processId(), "Update Available", 30000);
    EXPECT_TRUE(offered.has_value()) << "the release is offered again";
    shootScreen("e2e-update-offered-again.png");
  }
  EXPECT_EQ(inventoryOf(install), expected);
  EXPECT_EQ(readAll(QString("/proc/%1/exe").arg(app->processId())),
            kill.newVersionStays ? nextHost : oldHost);
  if (kill.newVersionStays) {
    EXPECT_EQ(inventoryOf(prefix + "/.tallowmark-previous"), oldTree);
    EXPECT_EQ(prefixEntries(), QStringList({".tallowmark-previous", "tallowmark"}));
  } else {
    EXPECT_EQ(prefixEntries(), QStringList({"tallowmark"})) << "the incoming copy is removed";
  }
  EXPECT_EQ(readAll(userStore), userStoreBytes);
}

INSTANTIATE_TEST_SUITE_P(KillPoints, UpdateKilledHelperE2E,
                         testing::Values(KillPoint{"commitAccepted", false}, KillPoint{"exchanged", true}),
                         [](const testing::TestParamInfo<KillPoint> &info) {
                           return std::string(info.param.step);
                         });

} // namespace

int main(int argc, char **argv) {
  return runTestsOnOwnXServer(argc, argv);
}
