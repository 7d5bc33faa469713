/*
 * Checks how date and time texts become instants with microseconds and back, and how the
 * process-wide clock gives out stamps and fires timers while a test moves it. The expected texts
 * hold only in Europe/Berlin, which the runner called by main sets when TZ is empty. The clock
 * cases work on the one Clock instance, so each clears its fixed time before it ends; otherwise
 * the next case would start from it.
 */
#include "ClockTestSupport.h"

#include "platform/Clock.h"

#include <QStringList>

using namespace tallowmark;

namespace {

TEST(LocalTimeTest, ParseAndFormat) {
  // TZ is Europe/Berlin: UTC+1 in winter, UTC+2 in summer.
  const std::vector<std::pair<const char *, const char *>> cases = {
      {"2026-12-16T08:05:03.000", "2026-12-16T08:05:03.000"},
      {"2026-12-16T08:05:03.123456", "2026-12-16T08:05:03.123456"},
      {"2026-12-16T08:05:03.120000", "2026-12-16T08:05:03.120"},
      {"2026-12-16T08:05:03.000001", "2026-12-16T08:05:03.000001"},
      {"2026-12-16T08:05:03.1234567", "2026-12-16T08:05:03.123456"},
      {"2026-12-16T08:05:03.5", "2026-12-16T08:05:03.500"},
      {"2026-12-16T08:05:03", "2026-12-16T08:05:03.000"},
      {"2026-12-16T08:05", "2026-12-16T08:05:00.000"},
      {"2026-12-16 08:05:03", "2026-12-16T08:05:03.000"},
      {"2026-12-16", "2026-12-16T00:00:00.000"},
      {"2026-12-16T07:05:03Z", "2026-12-16T08:05:03.000"},
      {"2026-07-16T06:05:03.250Z", "2026-07-16T08:05:03.250"},
      {"2026-12-16T10:05:03+03:00", "2026-12-16T08:05:03.000"},
      {"2026-12-16T02:05:03-0400", "2026-12-16T07:05:03.000"},
      {"2024-02-29T23:59:59.999999", "2024-02-29T23:59:59.999999"},
      {"0900-01-01T00:00:00.000", "0900-01-01T00:00:00.000"},
  };
  // Each input goes through both the narrow and the Qt text overload, and they must agree. Digits
  // after the sixth are cut, not rounded: .1234567 gives .123456. A zero microsecond part shortens
  // the output to three digits, .120000 to .120. An offset is converted to local time:
  // 10:05:03+03:00 is 07:05:03 UTC, so 08:05:03 in Berlin.
  for (const auto &[in, out] : cases) {
    const auto t = LocalTime::parse(std::string_view(in));
    ASSERT_TRUE(t.has_value()) << in;
    EXPECT_EQ(t->toString(), QString::fromLatin1(out)) << in;
    EXPECT_EQ(LocalTime::parse(QString::fromLatin1(in)), t) << in;
  }
  for (const char *bad :
       {"", "yesterday", "2026-13-01", "2026-02-30T00:00", "2026-12-16T25:00", "2026-12-16T08:05:03.",
        "2026-12-16T08:05:03x", "2026-12-16T08", "12/16/2026", "2026-12-16T08:05:03+25:00",
        // the lengths of the written form
        "2026-02-30T00:00:00.000", "2026-12-16T24:00:00.000", "2026-12-16T08:60:00.000000",
        "2026-12-16T08:05:03.12a", "2026-12-16X08:05:03.000"})
    EXPECT_FALSE(LocalTime::parse(std::string_view(bad)).has_value()) << bad;
  // Days one after the other around the change to summer time, and back: each wall time has
  // its own day's offset.
  const std::vector<std::pair<const char *, const char *>> walls = {
      {"2026-03-28T12:00:00.000", "2026-03-28T11:00:00Z"},
      {"2026-03-28T13:00:00.000", "2026-03-28T12:00:00Z"},
      {"2026-03-29T12:00:00.000", "2026-03-29T10:00:00Z"},
      {"2026-03-29T01:30:00.000", "2026-03-29T00:30:00Z"},
      {"2026-03-29T12:00:00.000", "2026-03-29T10:00:00Z"},
      {"2026-03-28T12:00:00.000", "2026-03-28T11:00:00Z"},
  };
  // The days go forward, back and repeat, so an offset carried over from the text parsed before
  // would show. On 2026-03-29 the clocks change at 01:00 UTC: 01:30 is still one hour ahead
  // (00:30Z), 12:00 the same day is two (10:00Z).
  for (const auto &[wall, utc] : walls)
    EXPECT_EQ(LocalTime::parse(std::string_view(wall)), LocalTime::parse(std::string_view(utc))) << wall;
}

TEST(LocalTimeTest, KeepsMicrosecondsAndComparesAsInstants) {
  const auto a = *LocalTime::parse(std::string_view("2026-12-16T08:05:03.123456"));
  // QDateTime holds milliseconds only: of 123456 microseconds it keeps 123 ms, and the other 456
  // must be passed to fromDateTime separately to get the same instant back.
  EXPECT_EQ(a.microRemainder(), 456);
  EXPECT_EQ(a.toDateTime(), QDateTime(QDate(2026, 12, 16), QTime(8, 5, 3, 123), Qt::LocalTime));
  EXPECT_EQ(LocalTime::fromDateTime(a.toDateTime(), a.microRemainder()), a);
  EXPECT_LT(a, *LocalTime::parse(std::string_view("2026-12-16T08:05:03.123457")));

  // 02:30 happens twice on 2026-10-25; the second one is later though it reads the same.
  const qint64 first = QDateTime(QDate(2026, 10, 25), QTime(0, 30), Qt::UTC).toMSecsSinceEpoch() * 1000;
  // 00:30 UTC reads 02:30 in summer time. The clocks go back at 01:00 UTC, so 01:30 UTC reads
  // 02:30 again, and only a comparison by instant can order the two.
  const LocalTime summer = LocalTime::fromInstantMicros(first);
  const LocalTime winter = LocalTime::fromInstantMicros(first + 3600LL * 1000000);
  EXPECT_EQ(summer.toString(), "2026-10-25T02:30:00.000");
  EXPECT_EQ(winter.toString(), "2026-10-25T02:30:00.000");
  EXPECT_LT(summer, winter);
}

TEST(ClockTest, FixedClockAndStrictlyIncreasingStamps) {
  Clock &clock = Clock::instance();
  const QDateTime fixed(QDate(2026, 12, 16), QTime(9, 0), Qt::LocalTime);
  clock.setNowForTesting(fixed);
  EXPECT_EQ(clock.now(), fixed);
  // The fixed clock stands still, so every further stamp lies one microsecond after the one
  // before: the third is two microseconds past nine o'clock.
  const LocalTime s1 = clock.stamp(), s2 = clock.stamp(), s3 = clock.stamp();
  EXPECT_EQ(s1.toString(), "2026-12-16T09:00:00.000");
  EXPECT_EQ(s2.instantMicros(), s1.instantMicros() + 1);
  EXPECT_EQ(s3.toString(), "2026-12-16T09:00:00.000002");
  clock.advanceForTesting(60LL * 1000000);
  // The clock is now well past the last stamp, so the new stamp is the clock's own time with
  // nothing added.
  EXPECT_EQ(clock.stamp().toString(), "2026-12-16T09:01:00.000");
  clock.clearNowForTesting();

  LocalTime last = clock.stamp();
  // In a tight loop many stamps can fall on the same reading of the system clock; they must still
  // increase strictly.
  for (int i = 0; i < 1000; ++i) {
    const LocalTime next = clock.stamp();
    ASSERT_LT(last, next);
    last = next;
  }
  const qint64 sys = QDateTime::currentMSecsSinceEpoch();
  // After the fixed time is cleared the clock must be back within a second of the system's time.
  EXPECT_LE(std::llabs(clock.now().toMSecsSinceEpoch() - sys), 1000);
}

TEST(ClockTest, TimersOnTheClockFireInTimeOrderAsItMoves) {
  Clock &clock = Clock::instance();
  clock.setNowForTesting(QDateTime(QDate(2026, 12, 16), QTime(9, 0), Qt::LocalTime));
  // Listeners stay for the process, so the record outlives the test.
  static QList<bool> modes;
  clock.onTimerModeChange([](bool on) { modes.append(on); });
  clock.useTimersForTesting(true);
  // Switching on a mode that is already on must not notify again, hence a single entry in the
  // record.
  clock.useTimersForTesting(true);
  EXPECT_EQ(modes, QList<bool>{true});

  const qint64 start = clock.nowPrecise().instantMicros();
  QStringList fired;
  // Records the clock's reading inside the callback, which shows that the clock stands at each
  // timer's due time while it fires, not already at the end of the advance. The name is captured
  // by copy because the callback runs after this lambda has returned.
  const auto at = [&](qint64 seconds, const QString &name) {
    return clock.addTimer(start + seconds * 1000000, [&, name] {
      fired.append(
          QStringLiteral("%1@%2").arg(name).arg((clock.nowPrecise().instantMicros() - start) / 1000000));
    });
  };
  // Added out of time order on purpose; a and b are due together and must fire in the order they
  // were added.
  at(30, "c");
  at(10, "a");
  at(10, "b");
  const Clock::TimerId cancelled = at(20, "cancelled");
  // Adds a timer while the clock is being advanced. It is due at 25 s, inside the same 60 s step,
  // so it must still fire in that step and before c at 30 s.
  clock.addTimer(start + 15 * 1000000, [&] {
    fired.append("chain@15");
    at(25, "chained");
  });
  at(90, "later");
  clock.cancelTimer(cancelled);

  clock.advanceTimersForTesting(std::chrono::seconds(60));
  EXPECT_EQ(fired, (QStringList{"a@10", "b@10", "chain@15", "chained@25", "c@30"}));
  EXPECT_EQ(clock.nowPrecise().instantMicros() - start, 60 * 1000000);
  // Only the timer due at 90 s is left; the cancelled one neither fired nor counts as pending.
  EXPECT_EQ(clock.pendingTimers(), 1);
  clock.advanceTimersForTesting(std::chrono::seconds(30));
  EXPECT_EQ(fired.last(), "later@90");
  EXPECT_EQ(clock.pendingTimers(), 0);

  clock.useTimersForTesting(false);
  EXPECT_EQ(modes, (QList<bool>{true, false}));
  clock.clearNowForTesting();
}

} // namespace

int main(int argc, char **argv) {
  return tallowmark::testing::runAllTests(argc, argv);
}
