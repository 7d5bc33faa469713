/*
 * Checks how an instance name is read from the command line, brought into a restricted form and
 * used to separate stored settings. Parsing passes its value through the same sanitising step, and
 * a configured name becomes part of the key prefix in the shared preferences. Tables pin down the
 * edge cases, and random texts check the general rules.
 */
#include "identity/AppInstance.h"

#include "platform/Preferences.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tallowmark;

TEST(AppInstance, ParseTakesTheLastInstanceOption) {
  struct Case {
    QStringList args;
    std::optional<QString> expected;
  };
  // The last option that has a value decides, even if nothing is left of that value:
  // "--instance=a" followed by "--instance=" gives no name. A bare option at the very end has no
  // value and is passed over, so x stays.
  const Case cases[] = {
      {{"tallowmark"}, std::nullopt},
      {{"tallowmark", "--instance", "Work Laptop"}, "work-laptop"},
      {{"--instance=a", "--instance=b"}, "b"},
      {{"--instance=a", "--instance", "c"}, "c"},
      {{"--instance", "x", "--instance"}, "x"},
      {{"--instance"}, std::nullopt},
      {{"--instance=!!!"}, std::nullopt},
      {{"--instance=.."}, std::nullopt},
      {{"--instance=."}, std::nullopt},
      {{"--instance="}, std::nullopt},
      {{"--instance=a", "--instance="}, std::nullopt},
      // The value after a bare option is examined in its own turn.
      {{"--instance", "--instance=z"}, "z"},
      {{"--instances=q"}, std::nullopt},
      {{"--peers=abc", "--instance=Home"}, "home"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(AppInstance::parse(c.args), c.expected) << c.args.join(' ').toStdString();
}

TEST(AppInstance, Sanitize) {
  struct Case {
    std::optional<QString> text;
    std::optional<QString> expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt}, {" My Work! ", "my-work"},  {"a__b", "a__b"},      {"-x-", "x"},
      {"--a--b--", "a--b"},         {"a  /\\ b", "a-b"},        {"Ünïcode", "n-code"}, {"...", "..."},
      {"..", std::nullopt},         {"v1.2_rc-3", "v1.2_rc-3"}, {"   ", std::nullopt}, {"-.-", std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(AppInstance::sanitize(c.text), c.expected) << c.text.value_or("<none>").toStdString();
}

TEST(AppInstance, ConfigureGivesANamedInstanceItsOwnKeySpace) {
  auto &prefs = platform::Preferences::instance();
  QTemporaryDir tmp;
  prefs.setStorageDirForTesting(tmp.path());

  AppInstance::configure(std::nullopt);
  EXPECT_EQ(AppInstance::id(), std::nullopt);
  EXPECT_EQ(prefs.keyPrefix(), platform::Preferences::defaultPrefix());
  prefs.setString("tm_settings_v1", "default");

  AppInstance::configure(QStringLiteral("work"));
  EXPECT_EQ(AppInstance::id(), QStringLiteral("work"));
  EXPECT_EQ(prefs.keyPrefix(), platform::Preferences::defaultPrefix() + "inst.work.");
  // The value stored under the default prefix is still there, but the named instance looks under
  // its own prefix and does not see it.
  EXPECT_EQ(prefs.getString("tm_settings_v1"), std::nullopt);

  // The preferences object is shared with the other tests, so its prefix and directory are put
  // back.
  prefs.setKeyPrefix(platform::Preferences::defaultPrefix());
  prefs.setStorageDirForTesting({});
}

TEST(AppInstance, RandomTextsSanitiseToTheNameFormOrNone) {
  const QString alphabet = QStringLiteral("aZ09._- \t!/\\:Ü…é-_..--");
  // A fixed seed gives the same texts in each run, so a failure can be repeated. Lengths run from
  // 0 to 11.
  QRandomGenerator random(7);
  const QRegularExpression form(QStringLiteral("^[a-z0-9._-]+$"));
  for (int i = 0; i < 3000; ++i) {
    QString text;
    const int length = random.bounded(0, 12);
    for (int k = 0; k < length; ++k)
      text += alphabet.at(random.bounded(alphabet.size()));
    const std::optional<QString> name = AppInstance::sanitize(text);
    if (!name)
      continue;
    EXPECT_TRUE(form.match(*name).hasMatch()) << name->toStdString();
    EXPECT_FALSE(name->startsWith('-') || name->endsWith('-')) << name->toStdString();
    EXPECT_NE(*name, ".");
    EXPECT_NE(*name, "..");
    // Sanitising a finished name must not change it again, so a stored name can be passed through
    // safely.
    EXPECT_EQ(AppInstance::sanitize(name), name);
    EXPECT_EQ(AppInstance::parse({"--instance=" + text}), name);
  }
}
