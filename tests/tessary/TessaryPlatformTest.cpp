// The "tessary" channel client (status decoding, the running version) and the marker's format.
#include "FakeNativeSide.h"
#include "TessaryTestSupport.h"

#include "Waits.h"
#include "controller/TessaryPlatform.h"
#include "controller/UpdateRecovery.h"
#include "core/Errors.h"

#include <gtest/gtest.h>

using namespace tessary;
using namespace tessary::testing;

namespace {

// Lowercase on purpose: recovery markers refuse a transaction id with capitals.
const QString kId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

// Gives the error message, or an empty string when the reply decodes.
QString decodeFailure(const QVariant &reply) {
  try {
    NativeInstallTransactionStatus::fromReply(reply);
    return {};
  } catch (const TessaryError &error) {
    return error.message();
  }
}

TEST(TessaryPlatform, StatusRepliesDecodeByIndexOrExactName) {
  struct Row {
    QVariant state;
    QVariant code;
    const char *failure;
  };
  // The first row holds the highest accepted indexes, 7 for the state and 8 for the result code; 8
  // and 9 are each one too far. Names must match in case, so Completed is refused. A bool would
  // convert to the index 1, so the value's type has to be checked before it is read as a number.
  const Row rows[] = {
      {7, 8, ""},
      {"rolledBack", "relaunchFailure", ""},
      {8, 0, "Native helper status has an invalid state."},
      {-1, 0, "Native helper status has an invalid state."},
      {"Completed", 0, "Native helper status has an invalid state."},
      {true, 0, "Native helper status has an invalid state."},
      {0, 9, "Native helper status has an invalid result code."},
      {0, "Succeeded", "Native helper status has an invalid result code."},
  };
  for (const Row &row : rows)
    EXPECT_EQ(decodeFailure(nativeStatus(kId, row.state, row.code)), row.failure)
        << row.state.toString().toStdString();

  // State by index and code by name can be mixed in one reply. A digest that is absent and one
  // that is not a string both decode to an empty string, and the extra key does no harm.
  QVariantMap reply = nativeStatus(kId, 3, "succeeded");
  reply.remove("responseDigestSha256");
  reply.insert("helperEndpointIdentitySha256", 5);
  reply.insert("detail", "ignored");
  const NativeInstallTransactionStatus status = NativeInstallTransactionStatus::fromReply(reply);
  EXPECT_EQ(status.state, NativeInstallTransactionState::completed);
  EXPECT_EQ(status.resultCode, NativeInstallTransactionResultCode::succeeded);
  EXPECT_EQ(status.responseDigestSha256, "");
  EXPECT_EQ(status.helperEndpointIdentitySha256, "");
  // The transaction id is required, and an empty one counts as missing.
  reply.insert("transactionId", "");
  EXPECT_EQ(decodeFailure(reply), "Native helper status is missing transactionId.");
}

TEST(TessaryPlatform, TransactionCallsBindTheIdAndTheVersionFallsBack) {
  FakeNativeSide native;
  MethodChannelTessary platform;
  try {
    testsupport::waitFor(platform.queryInstallTransaction(""));
    // Reached only if nothing was thrown. An error of another type is not caught here and fails
    // the test by itself.
    ADD_FAILURE();
  } catch (const ArgumentError &error) {
    EXPECT_EQ(error.name(), "transactionId");
    EXPECT_EQ(error.text(), "must not be empty");
  }
  // The empty id must be refused before anything is sent to the native side.
  EXPECT_TRUE(native.calls.isEmpty());
  // State and code are valid here, so the foreign id is what makes the reply unacceptable.
  native.queryReplies = {nativeStatus("another", 3, 2)};
  try {
    testsupport::waitFor(platform.queryInstallTransaction(kId));
    ADD_FAILURE();
  } catch (const FormatError &error) {
    EXPECT_EQ(error.message(), "Native helper changed the transaction binding.");
  }
  // A null reply is a StateError, distinct from the FormatError for a reply with the wrong id.
  native.queryReplies = {QVariant()};
  try {
    testsupport::waitFor(platform.queryInstallTransaction(kId));
    ADD_FAILURE();
  } catch (const StateError &error) {
    EXPECT_EQ(error.message(), "Native helper returned no transaction status.");
  }

  // Without a version there is no version info at all, while a missing build number below leaves
  // just that field empty.
  native.version = std::nullopt;
  EXPECT_EQ(testsupport::waitFor(platform.currentVersionInfo()), std::nullopt) << "blank getCurrentVersion";
  native.version = "1.2.0";
  native.build = std::nullopt;
  const auto info = testsupport::waitFor(platform.currentVersionInfo());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->versionName, "1.2.0");
  EXPECT_EQ(info->buildNumber, std::nullopt);
}

TEST(RecoveryMarker, TheFileTextIsTheFixtureByteForByte) {
  const QByteArray fixture = readData("recovery-marker.json");
  ASSERT_FALSE(fixture.isEmpty());
  UpdateInstallRecoveryMarker::PendingFields fields;
  // With its offset removed this is 07:04:05.000001 UTC, so both the zone and the microsecond
  // affect the stored text.
  fields.createdAt = parseIsoInstant("2026-03-05T08:04:05.000001+01:00").instant;
  // The line break and the quotes need escaping in JSON, which the byte comparison covers.
  fields.diagnosticsText = "Line one\nLine \"two\"";
  // The outer spaces are deliberate input; the fixture settles how they are stored.
  fields.expectedPackageId = " org.tallowmark.desktop ";
  fields.stageProvenanceSha256 = QString(64, 'c');
  fields.stagingPath = "/tmp/tessary_stage_x/tallowmark";
  fields.transactionId = kId;
  fields.updateVersion = "1.4.0";
  fields.platform = "linux";
  const UpdateInstallRecoveryMarker marker = UpdateInstallRecoveryMarker::pendingV3(fields);
  EXPECT_EQ(marker.toFileText(), fixture);
  EXPECT_EQ(UpdateInstallRecoveryMarker::fromFileText(fixture), marker);
  // With a second argument of beta the same text gives no marker, and no error either.
  EXPECT_EQ(UpdateInstallRecoveryMarker::fromFileText(fixture, "beta"), std::nullopt);
}

TEST(RecoveryMarker, PendingFieldsAndStoredTextAreChecked) {
  // Starts from fields that are accepted and lets the caller spoil one, so the error names that
  // field. The case at the end with an empty edit confirms that the starting set passes.
  const auto pendingFailure = [](auto edit) {
    UpdateInstallRecoveryMarker::PendingFields fields;
    fields.expectedPackageId = "org.tallowmark.desktop";
    fields.stageProvenanceSha256 = QString(64, 'c');
    fields.stagingPath = "/tmp/s";
    fields.transactionId = kId;
    fields.updateVersion = "1.4.0";
    fields.platform = "linux";
    edit(fields);
    try {
      UpdateInstallRecoveryMarker::pendingV3(fields);
      return QString();
    } catch (const ArgumentError &error) {
      return error.name() + ": " + error.text();
    }
  };
  using F = UpdateInstallRecoveryMarker::PendingFields;
  EXPECT_EQ(pendingFailure([](F &f) { f.transactionId = kId.toUpper(); }),
            "transactionId: must be a lowercase UUID");
  // Removing one character leaves 63, one short of a SHA-256 in hex.
  EXPECT_EQ(pendingFailure([](F &f) { f.stageProvenanceSha256.chop(1); }),
            "stageProvenanceSha256: must be lowercase 64-hex SHA-256");
  EXPECT_EQ(pendingFailure([](F &f) { f.updateVersion = " "; }), "updateVersion: must not be blank");
  EXPECT_EQ(pendingFailure([](F &f) { f.stagingPath.clear(); }), "stagingPath: must not be blank");
  EXPECT_EQ(pendingFailure([](F &) {}), "");

  // Bad stored text is reported as a TessaryError message, whereas bad fields above raise an
  // ArgumentError with the field's name.
  const auto readFailure = [](const QByteArray &text) {
    try {
      UpdateInstallRecoveryMarker::fromFileText(text);
      return QString();
    } catch (const TessaryError &error) {
      return error.message();
    }
  };
  // Left without its closing brace so that each case can add its own fields and finish the object.
  const QByteArray head =
      R"({"createdAt":"2026-03-05T07:04:05.000Z","packageVersion":"3.2.3","platform":"linux")";
  EXPECT_EQ(readFailure("[]"), "Recovery marker must be a JSON object.");
  // The channel is supplied here so that its absence cannot be the error; the case that closes the
  // object at once tests that.
  EXPECT_EQ(readFailure(head + R"(,"channel":"stable","updateBuildNumber":7.5})"),
            "Recovery marker updateBuildNumber must be an integer or null.");
  EXPECT_EQ(readFailure(head + "}"), "Recovery marker is missing channel.");
  EXPECT_EQ(readFailure(head + R"(,"channel":"stable","stagingPath":3})"),
            "Recovery marker stagingPath must be a string or null.");
}

} // namespace
