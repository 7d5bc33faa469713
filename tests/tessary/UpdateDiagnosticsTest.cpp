/*
 * Drives the diagnostics recorder and the text functions beside it with fixed inputs and compares
 * exact output. The recorder reads time through a callback, so the test moves a local variable to
 * set the time of later entries and of the report. Records go into a log that drops its oldest
 * entries, and the report prints what is left, with addresses shortened. The other tests are plain
 * input and output pairs for redaction, placeholder filling and date formatting.
 */
#include "core/UpdateDiagnostics.h"
#include "core/Errors.h"

#include <gtest/gtest.h>

using namespace tessary;

namespace {

Instant at(const char *text) {
  return parseIsoInstant(text).instant;
}

} // namespace

TEST(UpdateDiagnostics, BoundedLogAndReportText) {
  // The recorder's clock lambda captures this variable by reference, so assigning to it later
  // moves the recorder's time.
  Instant now = at("2031-01-01T10:00:00Z");
  UpdateDiagnosticsRecorder recorder("linux", [&] { return now; });
  for (int i = 0; i < 85; ++i)
    recorder.record(UpdateDiagnosticLevel::info, QStringLiteral("step %1").arg(i),
                    UpdateDiagnosticStage::check);
  // Steps 0 to 84 make 85 records. The cap of 80 pushes out steps 0 to 4, which leaves step 5
  // first.
  EXPECT_EQ(recorder.entries().size(), 80);
  EXPECT_EQ(recorder.entries().first().message, "step 5");
  // This 81st record pushes out step 5 as well, so the report counts 6 omitted entries and starts
  // at step 6.
  recorder.record(
      UpdateDiagnosticLevel::error, "download failed", UpdateDiagnosticStage::download,
      std::make_exception_ptr(HttpError("Failed to download https://h/x?token=abc&v=1: HTTP 503", "u")));
  // A time with microseconds prints six fraction digits, while the entries at a whole second print
  // three.
  now = at("2031-01-01T10:00:01.000250Z");
  const UpdateProblemReport report = recorder.buildReport(
      QString("1.2.0"), std::make_exception_ptr(StateError("release.json signature verification failed.")));
  const QString text = report.toPlainText();
  EXPECT_TRUE(text.startsWith("Update Problem Report\nGenerated: 2031-01-01T10:00:01.000250Z\n"
                              "Package version: 3.2.3\nPlatform: linux\nChannel: stable\nApp version: 1.2.0\n"
                              "Failure: StateError: release.json signature verification failed.\n\n"
                              "Diagnostics:\nEntries omitted: 6 older entries\n"
                              "[2031-01-01T10:00:00.000Z] INFO check: step 6\n"))
      << text.toStdString();
  EXPECT_TRUE(text.endsWith("[2031-01-01T10:00:00.000Z] ERROR download: download failed\n"
                            "  Error: HttpException: Failed to download https://h/x: HTTP 503, "
                            "uri = u"))
      << text.toStdString();
  // No update version or staging path was given, so their lines are left out rather than printed
  // empty.
  EXPECT_FALSE(text.contains("Update version"));
  EXPECT_FALSE(text.contains("Staging path"));
  recorder.clear();
  // Clearing resets the count of dropped entries too, which stood at 6.
  EXPECT_EQ(recorder.droppedCount(), 0);
}

TEST(UpdateDiagnostics, Redaction) {
  const struct {
    const char *in;
    const char *out;
  } cases[] = {
      {"Authorization: Bearer abc.def access_token=xyz", "Authorization: <redacted> access_token=<redacted>"},
      {"apikey: s3cr3t, next", "apikey: <redacted>, next"},
      {"password = hunter2 rest", "password=<redacted> rest"},
      {"PASSWORD=Hunter2", "PASSWORD=<redacted>"},
      {"a=1&token=t0k&b=2", "a=1&token=<redacted>&b=2"},
      // An address keeps scheme, host, port and path, whatever its query's names are.
      {"https://h/p?a=1&token=t0k&b=2", "https://h/p"},
      {"get https://cdn.h:8443/a/x.zip?sv=1&sig=SECRETSHORT&auth=SECRETAUTH: HTTP 403",
       "get https://cdn.h:8443/a/x.zip: HTTP 403"},
      {"(https://h/x.zip?X-Amz-Signature=S3&X-Amz-Credential=C#frag).", "(https://h/x.zip)."},
      {"https://h/p#access_token=t0k, next", "https://h/p, next"},
      {"from https://ada:hunter2@h:8443/x.zip.", "from https://h:8443/x.zip."},
      {"ftp://ada@h/ and file:///tmp/a@b", "ftp://h/ and file:///tmp/a@b"},
      {"https://token:t0k@h/p", "https://h/p"},
      {"two: https://a/1?q=SECRET1 https://b:99/2?q=SECRET2", "two: https://a/1 https://b:99/2"},
      {"nothing secret here", "nothing secret here"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(redactUpdateText(c.in).toStdString(), c.out) << c.in;
}

TEST(UpdateDiagnostics, SmallTextFunctions) {
  EXPECT_EQ(getLocalizedString(QString("{} {} is available"), {"Tallowmark", "1.4.0"}),
            "Tallowmark 1.4.0 is available");
  EXPECT_EQ(getLocalizedString(QString("{} {} is available"), {"Tallowmark"}), "Tallowmark {} is available");
  EXPECT_EQ(getLocalizedString(std::nullopt, {"x"}), std::nullopt);
  // Inserted text is not scanned again: the "{}" put in by the first argument stays, and the
  // surplus "y" is ignored.
  EXPECT_EQ(getLocalizedString(QString("{}"), {"{}", "y"}), "{}");
  // The offset is applied before printing: 07:04 at +01:00 is 06:04 UTC, and the seconds are
  // dropped.
  EXPECT_EQ(formatDesktopUpdateDateTime(at("2026-03-05T07:04:00+01:00")), "2026-03-05 06:04 UTC");
}
