/*
 * Drives the one SettingsController of the process through stored JSON texts, changes in memory
 * and PIN operations, and compares its fields, the text it writes and the change notifications it
 * sends. A text goes into the preferences under one key, a load applies it over the fields in
 * memory, and a mutate changes fields and writes the whole text back, but only once a load has
 * run. The controller and the preferences outlive each test, so both are cleared before a test,
 * and again before each case of the tables that load or change settings.
 */
#include "tests/platform/ClockTestSupport.h"

#include "settings/SettingsController.h"

#include "BuildPaths.h"
#include "platform/Preferences.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <nlohmann/json.hpp>

#include <functional>

using namespace tallowmark;
using tallowmark::testing::run;

namespace {

// The whole settings text is one string under this key. It is spelled out here instead of being
// taken from the controller, so a changed key fails these tests: their texts would no longer be
// found by a load.
const QString kKey = QStringLiteral("tm_settings_v1");

// Shared state and helpers for the tests below. The helpers are static because the controller and
// the preferences are single instances, which also lets lambdas in the case tables use them
// without capturing the fixture.
class SettingsTest : public ::testing::Test {
protected:
  // Also called by hand at the start of table cases. Clearing the preferences removes stored texts
  // and copies kept aside; the reset puts the fields back to their defaults and the controller
  // back to its state before a load, in which a mutate does not write.
  void SetUp() override {
    tallowmark::testing::clearPrefs();
    settings().resetForTesting();
  }
  static SettingsController &settings() { return SettingsController::instance(); }
  static platform::Preferences &prefs() { return platform::Preferences::instance(); }

  // Stores text, loads it and tells how many notifications the load gave.
  static int loadFrom(const std::optional<QString> &text) {
    // Without a value the preferences are left as they are, not cleared: a text stored earlier in
    // the same test is then loaded again. MutateNotifiesAndWritesOnlyAfterLoad reads back its own
    // changes this way.
    if (text)
      prefs().setString(kKey, *text);
    int notified = 0;
    auto c = QObject::connect(&settings(), &SettingsController::changed, [&] { ++notified; });
    run(settings().load());
    // The lambda refers to the local counter, so the connection must end before the function
    // returns. Otherwise the next change would write to a variable that no longer exists.
    QObject::disconnect(c);
    return notified;
  }

  // Lists the copies a load leaves in the preferences folder when it could not use all of a stored
  // text. They are found by a part of their file name, so renaming such copies would make this
  // list come out empty.
  static QStringList keptAside() {
    return QDir(tallowmark::testing::prefsDir()).entryList({QStringLiteral("*unreadable*")}, QDir::Files);
  }
};

// One stored text and what a load must make of it. No stored value means the key is absent, which
// differs from an empty text; keptAside says whether the load must leave a copy of the text.
struct LoadCase {
  const char *name;
  std::optional<QString> stored;
  // A std::function rather than a plain function pointer, because some checks capture the built-in
  // peer address.
  std::function<void(const SettingsController &)> check;
  bool keptAside;
};

// Separates damage from values that are merely not used. Text that does not parse, a top level
// that is not an object and a wrong-typed displayName leave a copy; nulls, unknown names and flags
// without their marker do not.
TEST_F(SettingsTest, LoadRules) {
  const QString peer = QString::fromLatin1(SettingsController::kDefaultBootstrapPeer);
  const std::vector<LoadCase> cases = {
      {"no stored text: defaults", std::nullopt,
       [&](const SettingsController &s) {
         EXPECT_EQ(s.displayName, "");
         EXPECT_EQ(s.themeMode, ThemeMode::system);
         EXPECT_DOUBLE_EQ(s.messageTextScale, 1.0);
         EXPECT_TRUE(s.enterToSend);
         EXPECT_TRUE(s.runFullPeer);
         EXPECT_FALSE(s.screenLock);
         EXPECT_EQ(s.fillCodeEntry, "tap");
         EXPECT_EQ(s.activeExperiment, "none");
         EXPECT_EQ(s.defaultPeer, peer);
       },
       false},
      {"first key of the wrong type: everything else default", QStringLiteral(R"({"displayName": 5})"),
       [](const SettingsController &s) {
         // The number 5 is skipped and the name stays empty. The text is still kept aside, since
         // one of its values was lost.
         EXPECT_EQ(s.displayName, "");
         EXPECT_FALSE(s.screenLock);
       },
       true},
      {"a wrong-typed early key skips only itself",
       QStringLiteral(R"({"displayName": 5, "themeMode": "dark", "screenLock": true, "pinHash": "h",
                          "pinSalt": "s", "avatarPng": "AA=="})"),
       [](const SettingsController &s) {
         // Only displayName is skipped. The five keys after it are applied, so a bad value early
         // in the text does not turn off the screen lock or drop the PIN stored behind it.
         EXPECT_EQ(s.displayName, "");
         EXPECT_EQ(s.themeMode, ThemeMode::dark);
         EXPECT_TRUE(s.screenLock);
         EXPECT_EQ(s.pinHash, "h");
         EXPECT_EQ(s.pinSalt, "s");
         EXPECT_EQ(s.avatarPng, "AA==");
       },
       true},
      {"read receipts without the extras marker stay off",
       QStringLiteral(R"({"readReceipts": true, "typingIndicators": true, "mediaAutoDownload": true})"),
       [](const SettingsController &s) {
         // Without messagingExtrasV2 the three true values are passed over. This is an expected
         // older form and not damage, so no copy is kept.
         EXPECT_FALSE(s.readReceipts);
         EXPECT_FALSE(s.typingIndicators);
         EXPECT_FALSE(s.mediaAutoDownload);
       },
       false},
      {"read receipts with the extras marker",
       QStringLiteral(R"({"messagingExtrasV2": true, "readReceipts": true, "typingIndicators": true,
                          "mediaAutoDownload": true})"),
       [](const SettingsController &s) {
         // The same three values count once the marker is the JSON boolean true. The next case
         // gives the marker as the string "true", and read receipts stay off.
         EXPECT_TRUE(s.readReceipts);
         EXPECT_TRUE(s.typingIndicators);
         EXPECT_TRUE(s.mediaAutoDownload);
       },
       false},
      {"extras marker that is not exactly true",
       QStringLiteral(R"({"messagingExtrasV2": "true", "readReceipts": true})"),
       [](const SettingsController &s) { EXPECT_FALSE(s.readReceipts); }, false},
      {"unknown fill code entry keeps tap", QStringLiteral(R"({"fillCodeEntry": "swipe"})"),
       [](const SettingsController &s) { EXPECT_EQ(s.fillCodeEntry, "tap"); }, false},
      {"fill code entry type", QStringLiteral(R"({"fillCodeEntry": "type"})"),
       [](const SettingsController &s) { EXPECT_EQ(s.fillCodeEntry, "type"); }, false},
      {"unknown theme mode keeps system", QStringLiteral(R"({"themeMode": "purple"})"),
       [](const SettingsController &s) { EXPECT_EQ(s.themeMode, ThemeMode::system); }, false},
      {"legacy demo mode on", QStringLiteral(R"({"demoMode": true})"),
       [](const SettingsController &s) { EXPECT_EQ(s.activeExperiment, "demo"); }, false},
      {"legacy demo mode off", QStringLiteral(R"({"demoMode": false})"),
       [](const SettingsController &s) { EXPECT_EQ(s.activeExperiment, "none"); }, false},
      {"experiment present: legacy key ignored",
       QStringLiteral(R"({"activeExperiment": "x", "demoMode": true})"),
       [](const SettingsController &s) { EXPECT_EQ(s.activeExperiment, "x"); }, false},
      {"nulls keep the values", QStringLiteral(R"({"enterToSend": null, "defaultPeer": null})"),
       [&](const SettingsController &s) {
         // A null counts as no value, so the true and the built-in address stay. The next case
         // shows the difference for the peer: an empty string is a real value and replaces the
         // built-in address.
         EXPECT_TRUE(s.enterToSend);
         EXPECT_EQ(s.defaultPeer, peer);
       },
       false},
      {"empty default peer stays empty", QStringLiteral(R"({"defaultPeer": ""})"),
       [](const SettingsController &s) { EXPECT_EQ(s.defaultPeer, ""); }, false},
      {"not JSON", QStringLiteral("{not json"),
       [](const SettingsController &s) { EXPECT_EQ(s.themeMode, ThemeMode::system); }, true},
      {"not an object", QStringLiteral(R"(["dark"])"),
       [](const SettingsController &s) { EXPECT_EQ(s.themeMode, ThemeMode::system); }, true},
  };
  for (const LoadCase &c : cases) {
    SCOPED_TRACE(c.name);
    // A load applies over what is in memory, so without this reset one case's values would show up
    // in the next, and the copies kept aside would add up.
    SetUp();
    // Exactly one notification for each load, also when there was no text, when it did not parse
    // or when it altered nothing.
    EXPECT_EQ(loadFrom(c.stored), 1);
    c.check(settings());
    EXPECT_EQ(keptAside().size(), c.keptAside ? 1 : 0);
    if (c.keptAside) {
      QFile side(tallowmark::testing::prefsDir() + QLatin1Char('/') + keptAside().first());
      ASSERT_TRUE(side.open(QIODevice::ReadOnly));
      // The copy must hold the stored text unchanged, including the parts the load could not use,
      // so nothing is lost when a later change writes a new text.
      EXPECT_EQ(QString::fromUtf8(side.readAll()), *c.stored);
    }
  }
}

// A stored text, or a backup's, holds only what the screens can set: any other value of a
// numeric or enumerated setting keeps the value in memory (here the "Large" text, light theme,
// "type" entry).
TEST_F(SettingsTest, StoredValuesAreBoundedToWhatTheScreensOffer) {
  struct Case {
    const char *stored;
    double scale;
    ThemeMode theme;
    const char *entry;
  };
  // The values in memory are 1.15, light and "type", so those in a row mean that its text changed
  // nothing. A scale between the steps is refused, not rounded: 1.1 leaves 1.15. Names are matched
  // with their case, so "Dark" is unknown. 1e400 is beyond the range of a double and is also
  // passed over.
  const std::vector<Case> cases = {
      {R"({"messageTextScale": 0.9})", 0.9, ThemeMode::light, "type"},
      {R"({"messageTextScale": 1})", 1.0, ThemeMode::light, "type"},
      {R"({"messageTextScale": 1.0})", 1.0, ThemeMode::light, "type"},
      {R"({"messageTextScale": 115e-2})", 1.15, ThemeMode::light, "type"},
      {R"({"messageTextScale": 1e9})", 1.15, ThemeMode::light, "type"},
      {R"({"messageTextScale": 0})", 1.15, ThemeMode::light, "type"},
      {R"({"messageTextScale": -1.0})", 1.15, ThemeMode::light, "type"},
      {R"({"messageTextScale": 1.1})", 1.15, ThemeMode::light, "type"},
      {R"({"messageTextScale": 1e400})", 1.15, ThemeMode::light, "type"},
      {R"({"themeMode": "dark", "fillCodeEntry": "tap"})", 1.15, ThemeMode::dark, "tap"},
      {R"({"themeMode": "Dark", "fillCodeEntry": "TYPE"})", 1.15, ThemeMode::light, "type"},
      {R"({"themeMode": "", "fillCodeEntry": ""})", 1.15, ThemeMode::light, "type"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored);
    SetUp();
    // These three differ from the defaults 1.0, system and "tap", so a refused value that fell
    // back to its default, instead of keeping the one in memory, would be noticed. No load has run
    // yet, so this writes nothing.
    settings().mutate([](SettingsController &s) {
      s.messageTextScale = 1.15;
      s.themeMode = ThemeMode::light;
      s.fillCodeEntry = QStringLiteral("type");
    });
    loadFrom(QString::fromLatin1(c.stored));
    EXPECT_EQ(settings().messageTextScale, c.scale);
    EXPECT_EQ(settings().themeMode, c.theme);
    EXPECT_EQ(settings().fillCodeEntry, c.entry);
    // A readable value outside the offered ones is not damage, so no copy is made of the text.
    EXPECT_TRUE(keptAside().isEmpty());
  }
}

// Values the screens could not have set, from the stored text and from a backup's settings
// (written by a restore, then loaded): each is read as the screens would set it.
TEST_F(SettingsTest, HostileStoredAndRestoredValuesAreReadAsTheScreensWouldSetThem) {
  // Must stay longer than kMaxDisplayNameLength, or the case would cut nothing.
  const QString longName = QString(3000, QLatin1Char('n'));
  const QString fox = QString::fromUtf8("\xF0\x9F\xA6\x8A"); // one character, two UTF-16 units
  const QString peer = QStringLiteral("/ip4/10.0.0.2/udp/4001/quic-v1");
  const QString builtIn = QString::fromLatin1(SettingsController::kDefaultBootstrapPeer);
  // The check of a case runs twice, once after a direct load of the text and once after the text
  // went through boundedText, so both ways in must give the same settings.
  struct Case {
    const char *name;
    QString stored;
    std::function<void(const SettingsController &)> check;
  };
  // One bad address drops the whole list: a good address followed by "hello" gives the built-in
  // peer, not the good one alone. An empty text is still accepted, as it means offline.
  const std::vector<Case> cases = {
      {"an address that does not parse", R"({"defaultPeer":"hello"})",
       [&](const SettingsController &c) { EXPECT_EQ(c.defaultPeer, builtIn); }},
      {"one bad address among good ones", QStringLiteral(R"({"defaultPeer":"%1, hello"})").arg(peer),
       [&](const SettingsController &c) { EXPECT_EQ(c.defaultPeer, builtIn); }},
      {"an address that parses", QStringLiteral(R"({"defaultPeer":"%1"})").arg(peer),
       [&](const SettingsController &c) { EXPECT_EQ(c.defaultPeer, peer); }},
      {"no peer (offline)", R"({"defaultPeer":""})",
       [&](const SettingsController &c) { EXPECT_EQ(c.defaultPeer, QString()); }},
      {"a huge name", QStringLiteral(R"({"displayName":"%1"})").arg(longName),
       [&](const SettingsController &c) {
         // A name that is too long is cut to the limit, not refused as a whole, unlike an address
         // list with a bad entry.
         EXPECT_EQ(c.displayName, longName.left(SettingsController::kMaxDisplayNameLength));
       }},
      {"a name cut inside a character",
       QStringLiteral(R"({"displayName":"%1%2"})")
           .arg(QString(SettingsController::kMaxDisplayNameLength - 1, QLatin1Char('a')), fox),
       [&](const SettingsController &c) {
         // The name is one letter short of the limit, followed by a character of two units, so it
         // is one unit too long. A plain cut at the limit would keep half of that character;
         // instead it goes completely, and the name ends one unit below the limit.
         EXPECT_EQ(c.displayName, QString(SettingsController::kMaxDisplayNameLength - 1, QLatin1Char('a')));
       }},
      {"an out-of-range scale", R"({"messageTextScale":1e9})",
       [](const SettingsController &c) { EXPECT_EQ(c.messageTextScale, 1.0); }},
      {"an unknown theme", R"({"themeMode":"purple"})",
       [](const SettingsController &c) { EXPECT_EQ(c.themeMode, ThemeMode::system); }},
      {"an unknown fill-code mode", R"({"fillCodeEntry":"swipe"})",
       [](const SettingsController &c) { EXPECT_EQ(c.fillCodeEntry, QStringLiteral("tap")); }},
      {"an idle time not offered", R"({"lockAfterIdleMinutes":7})",
       [](const SettingsController &c) { EXPECT_EQ(c.lockAfterIdleMinutes, 0); }},
      {"an idle time offered", R"({"lockAfterIdleMinutes":15})",
       [](const SettingsController &c) { EXPECT_EQ(c.lockAfterIdleMinutes, 15); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from defaults makes a refused value visible as the default: 1e9 as a scale gives
    // 1.0, and 7 idle minutes give 0.
    SetUp();
    loadFrom(c.stored);
    c.check(settings());

    // A restore writes the bounded text; the next load reads it as it is.
    SetUp();
    // SetUp has removed the text of the first half, so this load finds nothing. The controller is
    // loaded but at its defaults when the restored text is bounded, as on a device without
    // settings.
    loadFrom(std::nullopt);
    const std::string restored = settings().boundedText(c.stored.toStdString());
    loadFrom(QString::fromStdString(restored));
    c.check(settings());
    EXPECT_EQ(settings().boundedText(restored), restored) << "bounded once is bounded";
  }
}

// A key missing from the text leaves its field as it is in memory, rather than putting it back to
// the default. The name is set before any load, so it is in memory alone.
TEST_F(SettingsTest, LoadAppliesOverValuesInMemory) {
  settings().mutate([](SettingsController &s) { s.displayName = QStringLiteral("Before"); });
  loadFrom(QStringLiteral(R"({"compactChatList": true})"));
  EXPECT_EQ(settings().displayName, "Before");
  EXPECT_TRUE(settings().compactChatList);
}

// Compares the complete text, so the names, the order and the number form of each key are part of
// what is checked. A new setting has to be added to the expected text and to the count of 31
// below.
TEST_F(SettingsTest, StoredFormHasEveryKeyInOrder) {
  // The mutate below would write nothing without a load before it. The load itself must leave the
  // key absent.
  loadFrom(std::nullopt);
  EXPECT_FALSE(prefs().getString(kKey).has_value()) << "load writes nothing";
  // The quotes in the name check that the text is escaped when written.
  settings().mutate([](SettingsController &s) { s.displayName = QStringLiteral("Ann \"A\" Lee"); });
  const auto stored = prefs().getString(kKey);
  ASSERT_TRUE(stored.has_value());
  // A whole scale is written as 1.0, not 1. The messagingExtrasV2 marker is true even while the
  // flags it guards are false; without it the next load would ignore read receipts, typing
  // indicators and media download once they are turned on.
  const QString expected =
      QStringLiteral(
          R"({"displayName":"Ann \"A\" Lee","themeMode":"system","messageTextScale":1.0,)"
          R"("compactChatList":false,"enterToSend":true,"linkPreviews":true,"mediaAutoDownload":false,)"
          R"("notifyMessages":true,"notifyAuth":true,"notifySign":true,"notificationSound":true,)"
          R"("notificationPreview":true,"messagingExtrasV2":true,"readReceipts":false,)"
          R"("typingIndicators":false,"screenLock":false,"biometricPerAction":false,)"
          R"("fillCodeEntry":"tap","pinHash":"","pinSalt":"","runFullPeer":true,"lowDataMode":false,)"
          R"("downloadOnWifiOnly":false,"backupsEnabled":false,"lastBackupAt":"",)"
          R"("activeExperiment":"none","defaultPeer":")") +
      QString::fromLatin1(SettingsController::kDefaultBootstrapPeer) +
      QStringLiteral(R"(","signaturePng":"","avatarPng":"","contrastMode":"system","lockAfterIdleMinutes":0})");
  EXPECT_EQ(*stored, expected);
  EXPECT_EQ(nlohmann::ordered_json::parse(stored->toStdString()).size(), 31u);

  // A fraction must come out in its short form, 1.15, and not with the long row of digits a double
  // can print.
  settings().mutate([](SettingsController &s) { s.messageTextScale = 1.15; });
  EXPECT_TRUE(prefs().getString(kKey)->contains(QStringLiteral("\"messageTextScale\":1.15,")));
}

// A text written by this program reads and writes back byte for byte: every value not a
// default, texts with escapes and characters beyond ASCII, a fractional scale.
TEST_F(SettingsTest, StoredTextWritesBackUnchanged) {
  QFile fixture(testpaths::path(TM_TEST_DATA "/settings/stored.json"));
  ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
  const QByteArray bytes = fixture.readAll();
  loadFrom(QString::fromUtf8(bytes));
  // An empty list shows that no value of the fixture was skipped as unreadable, so the byte
  // comparison below covers a text that was fully loaded.
  EXPECT_TRUE(keptAside().isEmpty());
  EXPECT_EQ(settings().themeMode, ThemeMode::dark);
  EXPECT_DOUBLE_EQ(settings().messageTextScale, 1.15);
  EXPECT_TRUE(settings().readReceipts);
  EXPECT_EQ(settings().fillCodeEntry, "type");
  // Changes no field, so the stored text has no reason to differ from the fixture afterwards.
  settings().mutate([](SettingsController &) {});
  // The preferences keep the text of a key as a plain file, so it can be compared as raw bytes.
  // Spacing, key order and escapes count here, not just the parsed values.
  QFile written(prefs().filePathOf(kKey));
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), bytes);
}

TEST_F(SettingsTest, MutateNotifiesAndWritesOnlyAfterLoad) {
  QSignalSpy spy(&settings(), &SettingsController::changed);
  // Before a load the change reaches memory and the listeners, but not the preferences. A write at
  // this point would replace stored settings that have not been read yet.
  settings().mutate([](SettingsController &s) { s.lowDataMode = true; });
  EXPECT_EQ(spy.count(), 1);
  EXPECT_FALSE(prefs().getString(kKey).has_value());
  run(settings().load());
  // Writes all fields, not just the one changed here, so lowDataMode from before the load is
  // stored now too.
  settings().mutate([](SettingsController &s) { s.defaultPeer.clear(); });
  // Empties the memory but not the preferences. What the following load gives can therefore only
  // come from the stored text.
  settings().resetForTesting();
  loadFrom(std::nullopt);
  EXPECT_TRUE(settings().lowDataMode);
  // The cleared peer is stored as an empty text and comes back empty; it is not replaced by the
  // built-in address.
  EXPECT_EQ(settings().defaultPeer, "");
}

// What each notification names: the fields whose stored form the change altered, once per
// change, whatever made it (a screen's change, the PIN operations, a load).
TEST_F(SettingsTest, EachChangeAnnouncesExactlyItsFields) {
  using Change = std::function<void()>;
  // Wraps a change so that it runs later, when the case is being watched. The function is captured
  // by value, since the argument is gone by then.
  auto mutate = [](std::function<void(SettingsController &)> f) -> Change {
    return [f] { settings().mutate(f); };
  };
  auto loadText = [](const char *text) -> Change {
    return [text] {
      prefs().setString(kKey, QString::fromUtf8(text));
      run(settings().load());
    };
  };
  // A case runs its optional preparation unwatched, then its change. The default of one
  // notification also holds for changes that alter nothing: they announce an empty set of fields.
  struct Case {
    const char *name;
    Change change;
    SettingsFields fields;
    Change before = {}; // not watched
    size_t notifications = 1;
  };
  const QString salt = QStringLiteral("c2FsdHNhbHRzYWx0c2FsdA==");
  // The older PIN form: the hex SHA-256 digest of the salt text followed directly by the PIN, here
  // 4711.
  const QString oldHash = QString::fromLatin1(
      QCryptographicHash::hash((salt + QStringLiteral("4711")).toUtf8(), QCryptographicHash::Sha256).toHex());
  const std::vector<Case> cases = {
      // One of each, so each field is named by its own key.
      {"displayName", mutate([](auto &s) { s.displayName = "Ada"; }), {SettingsField::displayName}},
      {"themeMode", mutate([](auto &s) { s.themeMode = ThemeMode::dark; }), {SettingsField::themeMode}},
      {"messageTextScale",
       mutate([](auto &s) { s.messageTextScale = 1.15; }),
       {SettingsField::messageTextScale}},
      {"compactChatList",
       mutate([](auto &s) { s.compactChatList = true; }),
       {SettingsField::compactChatList}},
      {"enterToSend", mutate([](auto &s) { s.enterToSend = false; }), {SettingsField::enterToSend}},
      {"linkPreviews", mutate([](auto &s) { s.linkPreviews = false; }), {SettingsField::linkPreviews}},
      {"mediaAutoDownload",
       mutate([](auto &s) { s.mediaAutoDownload = true; }),
       {SettingsField::mediaAutoDownload}},
      {"notifyMessages", mutate([](auto &s) { s.notifyMessages = false; }), {SettingsField::notifyMessages}},
      {"notifyAuth", mutate([](auto &s) { s.notifyAuth = false; }), {SettingsField::notifyAuth}},
      {"notifySign", mutate([](auto &s) { s.notifySign = false; }), {SettingsField::notifySign}},
      {"notificationSound",
       mutate([](auto &s) { s.notificationSound = false; }),
       {SettingsField::notificationSound}},
      {"notificationPreview",
       mutate([](auto &s) { s.notificationPreview = false; }),
       {SettingsField::notificationPreview}},
      {"readReceipts", mutate([](auto &s) { s.readReceipts = true; }), {SettingsField::readReceipts}},
      {"typingIndicators",
       mutate([](auto &s) { s.typingIndicators = true; }),
       {SettingsField::typingIndicators}},
      {"screenLock", mutate([](auto &s) { s.screenLock = true; }), {SettingsField::screenLock}},
      {"biometricPerAction",
       mutate([](auto &s) { s.biometricPerAction = true; }),
       {SettingsField::biometricPerAction}},
      {"fillCodeEntry", mutate([](auto &s) { s.fillCodeEntry = "type"; }), {SettingsField::fillCodeEntry}},
      {"runFullPeer", mutate([](auto &s) { s.runFullPeer = false; }), {SettingsField::runFullPeer}},
      {"lowDataMode", mutate([](auto &s) { s.lowDataMode = true; }), {SettingsField::lowDataMode}},
      {"downloadOnWifiOnly",
       mutate([](auto &s) { s.downloadOnWifiOnly = true; }),
       {SettingsField::downloadOnWifiOnly}},
      {"backupsEnabled", mutate([](auto &s) { s.backupsEnabled = true; }), {SettingsField::backupsEnabled}},
      {"lastBackupAt",
       mutate([](auto &s) { s.lastBackupAt = "2026-12-17T10:00:00Z"; }),
       {SettingsField::lastBackupAt}},
      {"activeExperiment",
       mutate([](auto &s) { s.activeExperiment = "demo"; }),
       {SettingsField::activeExperiment}},
      {"signaturePng",
       mutate([](auto &s) { s.signaturePng = "data:image/png;base64,AA"; }),
       {SettingsField::signaturePng}},
      {"avatarPng", mutate([](auto &s) { s.avatarPng = "AA=="; }), {SettingsField::avatarPng}},
      {"defaultPeer", mutate([](auto &s) { s.defaultPeer.clear(); }), {SettingsField::defaultPeer}},
      // Several at once, and none.
      {"two fields in one change",
       mutate([](auto &s) {
         s.compactChatList = true;
         s.displayName = "Ada";
       }),
       {SettingsField::displayName, SettingsField::compactChatList}},
      {"a value set to what it was", mutate([](auto &s) { s.enterToSend = true; }), {}},
      {"a field changed and changed back",
       mutate([](auto &s) {
         // Before and after are compared once for the whole change, so a value that is set and put
         // back within it names no field.
         s.screenLock = true;
         s.screenLock = false;
       }),
       {}},
      // The PIN operations.
      {"setPin",
       [] { run(settings().setPin(QStringLiteral("1234"))); },
       {SettingsField::pinHash, SettingsField::pinSalt}},
      {"clearPin without a PIN", [] { settings().clearPin(); }, {}},
      {"clearPin",
       [] { settings().clearPin(); },
       {SettingsField::pinHash, SettingsField::pinSalt},
       [] { run(settings().setPin(QStringLiteral("1234"))); }},
      {"a wrong PIN checked: no change",
       [] { run(settings().verifyPin(QStringLiteral("4712"))); },
       {},
       mutate([&](SettingsController &s) {
         // The old hash belongs to 4711 and the check tries 4712. A failed check touches nothing,
         // so this case expects no notification at all.
         s.pinHash = oldHash;
         s.pinSalt = salt;
       }),
       0},
      {"an older PIN form upgraded by its check",
       [] { run(settings().verifyPin(QStringLiteral("4711"))); },
       {SettingsField::pinHash, SettingsField::pinSalt},
       mutate([&](SettingsController &s) {
         // Here the check succeeds and stores the PIN again in the current form with a new salt.
         // So verifyPin can change settings and notify, and listeners must expect both PIN fields
         // from it.
         s.pinHash = oldHash;
         s.pinSalt = salt;
       })},
      // Loads: what the stored text changed over the values in memory.
      {"load of a text with two values",
       loadText(R"({"themeMode":"dark","notifySign":false})"),
       {SettingsField::themeMode, SettingsField::notifySign}},
      {"load of a text with the default values",
       loadText(R"({"themeMode":"system","enterToSend":true})"),
       {}},
      {"load of extras without their marker", loadText(R"({"readReceipts":true})"), {}},
      {"load of the older experiment key",
       loadText(R"({"demoMode":true})"),
       {SettingsField::activeExperiment}},
      {"load of no text", [] { run(settings().load()); }, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // No load follows, so in cases that change the settings directly nothing is written. What is
    // announced does not depend on whether it is saved.
    tallowmark::testing::clearPrefs();
    settings().resetForTesting();
    if (c.before)
      c.before();
    std::vector<SettingsFields> announced;
    auto watch = QObject::connect(&settings(), &SettingsController::changed,
                                  [&](const SettingsFields &f) { announced.push_back(f); });
    c.change();
    // The listener refers to a vector of this round. Left connected, it would be called by the
    // reset or the preparation of the next case.
    QObject::disconnect(watch);
    ASSERT_EQ(announced.size(), c.notifications);
    if (!announced.empty()) {
      EXPECT_EQ(announced.front(), c.fields) << announced.front().names().join(',').toStdString();
    }
  }
}

// Takes the first letters of the first and the last word in upper case, so "ada byron lovelace"
// gives "AL" and one word gives one letter. A name without a word gives "?".
TEST_F(SettingsTest, Initials) {
  const std::vector<std::pair<QString, QString>> cases = {
      {QStringLiteral("  ada   lovelace  "), QStringLiteral("AL")},
      {QStringLiteral("ada byron lovelace"), QStringLiteral("AL")},
      {QStringLiteral("grace"), QStringLiteral("G")},
      {QStringLiteral(""), QStringLiteral("?")},
      {QStringLiteral(" \t "), QStringLiteral("?")},
      {QStringLiteral("ölaf ärm"), QStringLiteral("ÖÄ")},
      // Any Unicode space separates words: no-break, ideographic.
      {QStringLiteral("ann\u00A0lee"), QStringLiteral("AL")},
      {QStringLiteral("ann\u3000lee"), QStringLiteral("AL")},
  };
  for (const auto &[name, initials] : cases) {
    // The field is set directly, without mutate: initials() works from the current name and needs
    // neither a load nor a notification.
    settings().displayName = name;
    EXPECT_EQ(settings().initials(), initials) << name.toStdString();
  }
}

TEST_F(SettingsTest, PinSetVerifyClear) {
  run(settings().load());
  // With no PIN set nothing matches, not even an empty entry against the empty stored hash.
  EXPECT_FALSE(run(settings().verifyPin(QStringLiteral(""))));
  EXPECT_FALSE(run(settings().verifyPin(QStringLiteral("1234"))));
  EXPECT_FALSE(settings().hasPin());

  run(settings().setPin(QStringLiteral("1234")));
  EXPECT_TRUE(settings().hasPin());
  EXPECT_EQ(settings().pinSalt.size(), 24);
  // The prefix distinguishes this form from the older bare hex digest, which verifyPin also
  // accepts.
  EXPECT_TRUE(settings().pinHash.startsWith(QStringLiteral("pbkdf2-sha256$300000$")));
  EXPECT_TRUE(run(settings().verifyPin(QStringLiteral("1234"))));
  // An entry that merely begins with the right PIN is refused, as is one with a different last
  // digit.
  EXPECT_FALSE(run(settings().verifyPin(QStringLiteral("12345"))));
  EXPECT_FALSE(run(settings().verifyPin(QStringLiteral("1235"))));

  const QString firstHash = settings().pinHash, firstSalt = settings().pinSalt;
  // Setting the same PIN again draws a new salt and so gives a new hash. Equal PINs cannot be
  // recognised by equal stored texts.
  run(settings().setPin(QStringLiteral("1234")));
  EXPECT_NE(settings().pinSalt, firstSalt);
  EXPECT_NE(settings().pinHash, firstHash);
  EXPECT_TRUE(prefs().getString(kKey)->contains(settings().pinHash)) << "setPin saves";

  settings().clearPin();
  EXPECT_FALSE(settings().hasPin());
  EXPECT_EQ(settings().pinSalt, "");
  // Clearing removes the hash and the salt together, and the former PIN no longer matches.
  EXPECT_FALSE(run(settings().verifyPin(QStringLiteral("1234"))));
}

TEST_F(SettingsTest, OldPinFormIsAcceptedAndUpgraded) {
  // Needed for the upgrade to be saved: without a load the new hash would stay in memory and the
  // stored text would not contain it.
  run(settings().load());
  const QString salt = QStringLiteral("c2FsdHNhbHRzYWx0c2FsdA==");
  const QString oldHash = QString::fromLatin1(
      QCryptographicHash::hash((salt + QStringLiteral("4711")).toUtf8(), QCryptographicHash::Sha256).toHex());
  settings().mutate([&](SettingsController &s) {
    s.pinHash = oldHash;
    s.pinSalt = salt;
  });

  EXPECT_FALSE(run(settings().verifyPin(QStringLiteral("4712"))));
  EXPECT_EQ(settings().pinHash, oldHash) << "a wrong PIN changes nothing";

  // The PIN itself is at hand only while a correct entry is being checked, so the upgrade happens
  // here: a fresh salt, the current form, and a save.
  EXPECT_TRUE(run(settings().verifyPin(QStringLiteral("4711"))));
  EXPECT_TRUE(settings().pinHash.startsWith(QStringLiteral("pbkdf2-sha256$")));
  EXPECT_NE(settings().pinSalt, salt);
  EXPECT_TRUE(prefs().getString(kKey)->contains(settings().pinHash));
  // The second check runs against the upgraded hash, so it shows that the same PIN still fits and
  // a longer one does not.
  EXPECT_TRUE(run(settings().verifyPin(QStringLiteral("4711"))));
  EXPECT_FALSE(run(settings().verifyPin(QStringLiteral("47111"))));
}

// A hash that starts like the current form but cannot be used still counts as a PIN that is set.
// No entry opens it, so damaged data does not unlock anything.
TEST_F(SettingsTest, UnrecognisedPinHashNeverMatches) {
  run(settings().load());
  settings().mutate([](SettingsController &s) {
    s.pinHash = QStringLiteral("pbkdf2-sha256$0$00");
    s.pinSalt = QStringLiteral("x");
  });
  EXPECT_TRUE(settings().hasPin());
  EXPECT_FALSE(run(settings().verifyPin(QStringLiteral(""))));
  EXPECT_FALSE(run(settings().verifyPin(QStringLiteral("0000"))));
}

} // namespace

// Starts the tests through the shared support code instead of the ready-made main of GoogleTest.
int main(int argc, char **argv) {
  return tallowmark::testing::runAllTests(argc, argv);
}
