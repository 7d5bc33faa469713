/*
 * Checks the English wording of clock times and days against a "now" that each test fixes itself.
 * The fixture puts that moment into the shared Clock and clears it after each test, so no test
 * inherits another's time. The expected texts depend on local calendar dates, including days with
 * a clock change. This program has its own main, which passes the run to the shared test support.
 */
#include "tests/platform/ClockTestSupport.h"

#include "base/TimeLabels.h"

using namespace tallowmark;

namespace {

// Local wall time, so the clock-change cases below meet a 23 or 25 hour day only in a time zone
// that changes its clocks on those dates.
QDateTime local(int y, int mo, int d, int h, int mi) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime);
}

class TimeLabelsTest : public ::testing::Test {
protected:
  void TearDown() override { Clock::instance().clearNowForTesting(); }
  static void setNow(const QDateTime &t) { Clock::instance().setNowForTesting(t); }
};

TEST_F(TimeLabelsTest, ClockText) {
  const std::vector<std::pair<QTime, const char *>> cases = {
      {QTime(0, 0), "12:00 a.m."},   {QTime(0, 5), "12:05 a.m."},   {QTime(9, 7), "9:07 a.m."},
      {QTime(11, 59), "11:59 a.m."}, {QTime(12, 0), "12:00 p.m."},  {QTime(12, 30), "12:30 p.m."},
      {QTime(13, 0), "1:00 p.m."},   {QTime(23, 59), "11:59 p.m."},
  };
  for (const auto &[time, text] : cases) {
    const QDateTime t(QDate(2026, 12, 16), time, Qt::LocalTime);
    EXPECT_EQ(fmtClock(t), QString::fromLatin1(text)) << time.toString().toStdString();
    // The LocalTime overload must give the same text as the QDateTime one.
    EXPECT_EQ(fmtClock(LocalTime::fromDateTime(t)), QString::fromLatin1(text));
  }
}

struct DayCase {
  const char *name;
  QDateTime now;
  QDateTime t;
  const char *day;
  const char *list;
};

TEST_F(TimeLabelsTest, DayAndListText) {
  // Today gives the time in a list and any other date gives the day text, even for a future date
  // or one a year back. In the second autumn case 25.5 hours have passed, yet the date is still
  // yesterday.
  const std::vector<DayCase> cases = {
      {"earlier today", local(2026, 12, 16, 12, 0), local(2026, 12, 16, 8, 0), "Today", "8:00 a.m."},
      {"midnight today", local(2026, 12, 16, 12, 0), local(2026, 12, 16, 0, 0), "Today", "12:00 a.m."},
      {"later today", local(2026, 12, 16, 12, 0), local(2026, 12, 16, 23, 0), "Today", "11:00 p.m."},
      {"yesterday 23:59", local(2026, 12, 16, 12, 0), local(2026, 12, 15, 23, 59), "Yesterday", "Yesterday"},
      {"yesterday, just after midnight", local(2026, 12, 16, 0, 1), local(2026, 12, 15, 0, 0), "Yesterday",
       "Yesterday"},
      {"Monday the 3rd, two days ago", local(2026, 8, 5, 9, 0), local(2026, 8, 3, 18, 0), "Mon 3", "Mon 3"},
      {"tomorrow", local(2026, 12, 16, 12, 0), local(2026, 12, 17, 9, 0), "Thu 17", "Thu 17"},
      {"a year ago", local(2026, 12, 16, 12, 0), local(2025, 12, 16, 12, 0), "Tue 16", "Tue 16"},
      // The day before has only 23 hours: whole 24-hour periods would call it today.
      {"yesterday across the spring change", local(2026, 3, 30, 0, 30), local(2026, 3, 29, 0, 10),
       "Yesterday", "Yesterday"},
      {"two days across the autumn change", local(2026, 10, 26, 0, 30), local(2026, 10, 24, 23, 59), "Sat 24",
       "Sat 24"},
      {"yesterday across the autumn change", local(2026, 10, 26, 0, 30), local(2026, 10, 25, 0, 0),
       "Yesterday", "Yesterday"},
  };
  for (const DayCase &c : cases) {
    SCOPED_TRACE(c.name);
    setNow(c.now);
    EXPECT_EQ(fmtDay(c.t), QString::fromLatin1(c.day));
    EXPECT_EQ(fmtDay(LocalTime::fromDateTime(c.t)), QString::fromLatin1(c.day));
    EXPECT_EQ(fmtListTime(c.t), QString::fromLatin1(c.list));
  }
}

TEST_F(TimeLabelsTest, TextsAreEnglishWhateverTheLocale) {
  // The default locale is process-wide, so it is set back below. The EXPECT checks in between do
  // not leave the test early, so a failed one cannot skip that reset.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  setNow(local(2026, 12, 16, 12, 0));
  EXPECT_EQ(fmtDay(local(2026, 12, 14, 10, 0)), "Mon 14");
  EXPECT_EQ(fmtClock(local(2026, 12, 14, 15, 4)), "3:04 p.m.");
  QLocale::setDefault(QLocale::c());
}

} // namespace

int main(int argc, char **argv) {
  return tallowmark::testing::runAllTests(argc, argv);
}
