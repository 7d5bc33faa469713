/*
 * Sends the controller's install and version requests to the native side over a method channel and
 * turns the loosely typed replies into checked values. Callers reach it through one process-wide
 * instance, which can be replaced. Both transaction calls share one path that refuses an empty id,
 * decodes the reply and insists that it names the same transaction. The version lookup tries the
 * detailed call first and falls back to the plain one. Failures travel as exceptions, but a host
 * that lacks the detailed version call or the removal of ended transactions is tolerated.
 */
#include "TessaryPlatform.h"

#include "core/Errors.h"

#include "platform/MethodChannel.h"

#include <array>

namespace tessary {

namespace {

// The order must follow the enum in the header, since the tables serve both ways: an index or name
// from a reply becomes an enumerator, and an enumerator becomes a name. Index 3 is "completed" in
// both places; adding a value to only one of them would shift or lose meanings.
const std::array<const char *, 8> kStateNames = {
    "unknown",   "prepared", "commitAccepted", "completed",
    "cancelled", "expired",  "rolledBack",     "manualActionRequired"};
const std::array<const char *, 9> kResultCodeNames = {"none",
                                                      "accepted",
                                                      "succeeded",
                                                      "rejected",
                                                      "endpointUnavailable",
                                                      "authenticationFailed",
                                                      "invalidResponse",
                                                      "recoveryRequired",
                                                      "relaunchFailure"};

// By index when the value is an integer in range, else by exact name.
template <std::size_t N>
std::optional<int> decodeMember(const QVariant &value, const std::array<const char *, N> &names) {
  // The type is tested exactly, so a bool or a double is refused instead of being converted.
  const int type = value.typeId();
  if (type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt ||
      type == QMetaType::ULongLong) {
    // For the eight state names, 6 gives rolledBack, while -1 and 8 give nothing.
    const qlonglong index = value.toLongLong();
    if (index >= 0 && index < qlonglong(N))
      return int(index);
    return std::nullopt;
  }
  // Case counts, and digits in a string are not read as an index: "Completed" and "3" both give
  // nothing.
  if (type == QMetaType::QString) {
    const QString text = value.toString();
    for (std::size_t i = 0; i < N; ++i)
      if (text == QLatin1String(names[i]))
        return int(i);
  }
  return std::nullopt;
}

// Holds the replacement set by setInstance; null means the default is in use. As a local static it
// is ready on first use, whatever the order in which other statics are set up.
TessaryPlatform *&installedInstance() {
  static TessaryPlatform *platform = nullptr;
  return platform;
}

// Rethrowing is how the type behind an exception_ptr is found. The pointer must not be null, so
// callers test it first.
bool isMissingMethod(const std::exception_ptr &error) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::MissingPluginException &) {
    return true;
  } catch (const platform::NotImplementedException &) {
    return true;
  } catch (...) {
    return false;
  }
}

} // namespace

QString nativeStateName(NativeInstallTransactionState state) {
  // at() throws for a value outside the table instead of reading past its end.
  return QString::fromLatin1(kStateNames.at(std::size_t(state)));
}

QString nativeResultCodeName(NativeInstallTransactionResultCode code) {
  return QString::fromLatin1(kResultCodeNames.at(std::size_t(code)));
}

// Id, state and result code are mandatory and checked in that order. A reply that is not a map
// becomes an empty one and so fails on the missing transactionId.
NativeInstallTransactionStatus NativeInstallTransactionStatus::fromReply(const QVariant &reply) {
  const QVariantMap map = reply.toMap();
  NativeInstallTransactionStatus status;
  const QVariant id = map.value(QStringLiteral("transactionId"));
  if (id.typeId() != QMetaType::QString || id.toString().isEmpty())
    throw FormatError(QStringLiteral("Native helper status is missing transactionId."));
  status.transactionId = id.toString();
  const std::optional<int> state = decodeMember(map.value(QStringLiteral("state")), kStateNames);
  if (!state)
    throw FormatError(QStringLiteral("Native helper status has an invalid state."));
  status.state = NativeInstallTransactionState(*state);
  const std::optional<int> code = decodeMember(map.value(QStringLiteral("resultCode")), kResultCodeNames);
  if (!code)
    throw FormatError(QStringLiteral("Native helper status has an invalid result code."));
  status.resultCode = NativeInstallTransactionResultCode(*code);
  // These three fields are optional: a missing or non-string value becomes an empty string and
  // does not reject the reply. Empty digests later keep isEndedTransaction from returning true.
  const auto text = [&map](const char *key) {
    const QVariant value = map.value(QString::fromLatin1(key));
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
  };
  status.responseDigestSha256 = text("responseDigestSha256");
  status.helperEndpointIdentitySha256 = text("helperEndpointIdentitySha256");
  status.detail = text("detail");
  return status;
}

// The version, build number, platform and channel fields are not sent.
QVariantMap VerifiedNativeInstallRequest::channelArguments() const {
  QVariantMap map;
  map.insert(QStringLiteral("stagingPath"), stagingPath);
  map.insert(QStringLiteral("expectedPackageId"), expectedPackageId);
  map.insert(QStringLiteral("expectedArtifactSha256"), expectedArtifactSha256);
  map.insert(QStringLiteral("stageProvenanceSha256"), stageProvenanceSha256);
  map.insert(QStringLiteral("transactionId"), transactionId);
  return map;
}

// The default is built on the first call that finds no replacement. The choice is made anew on
// each call, so a reference fetched earlier does not follow a later setInstance.
TessaryPlatform &TessaryPlatform::instance() {
  if (TessaryPlatform *installed = installedInstance())
    return *installed;
  static MethodChannelTessary defaultPlatform;
  return defaultPlatform;
}

// Only the pointer is stored, so the object must outlive its use or be taken out with null first.
void TessaryPlatform::setInstance(TessaryPlatform *platform) {
  installedInstance() = platform;
}

QCoro::Task<void> TessaryPlatform::removeEndedInstallTransactions(std::optional<QString>) {
  co_return;
}

// Both calls capture this, so they must not be used after the platform object is gone. They go
// through the virtual methods and therefore reach a subclass's versions.
std::optional<QueryAndRecoverNativeInstallRecovery> TessaryPlatform::nativeInstallRecovery() {
  QueryAndRecoverNativeInstallRecovery recovery;
  recovery.queryInstallTransaction = [this](QString id) { return queryInstallTransaction(std::move(id)); };
  recovery.recoverPendingInstallTransaction = [this](QString id) {
    return recoverPendingInstallTransaction(std::move(id));
  };
  return recovery;
}

QCoro::Task<std::optional<DesktopVersionInfo>> TessaryPlatform::currentVersionInfo() {
  std::optional<VersionInfoReply> reply;
  // The error is carried out of the handler because co_await is not allowed inside one, and the
  // fallback below has to await.
  std::exception_ptr error;
  try {
    reply = co_await getCurrentVersionInfo();
  } catch (...) {
    error = std::current_exception();
  }
  // Only a missing method leads to the fallback; other errors go to the caller.
  if (error && !isMissingMethod(error))
    std::rethrow_exception(error);
  // An empty map still counts as an answer, so the fallback is not tried for it. Keys that are
  // missing reach fromParts as empty optionals.
  if (reply)
    co_return DesktopVersionInfo::fromParts(reply->value(QStringLiteral("buildNumber")),
                                            reply->value(QStringLiteral("version")));
  const std::optional<QString> build = co_await getCurrentVersion();
  // A reply of " 42 " becomes build 42 without a version; a blank one counts as no answer.
  if (!build || build->trimmed().isEmpty())
    co_return std::nullopt;
  co_return DesktopVersionInfo::fromParts(build->trimmed(), std::nullopt);
}

// The channel and both parameters live in this coroutine's frame, so awaiting here, not handing
// back the inner task, keeps them alive until the reply is in.
QCoro::Task<QVariant> MethodChannelTessary::invoke(QString method, QVariant arguments) {
  platform::MethodChannel channel(m_channel, platform::ChannelSide::App);
  co_return co_await channel.invokeMethod(method, arguments);
}

QCoro::Task<std::optional<QString>> MethodChannelTessary::getCurrentVersion() {
  const QString method = QStringLiteral("getCurrentVersion");
  const QVariant none;
  const QVariant reply = co_await invoke(method, none);
  if (reply.isNull() || !reply.isValid())
    co_return std::nullopt;
  co_return reply.toString();
}

QCoro::Task<std::optional<VersionInfoReply>> MethodChannelTessary::getCurrentVersionInfo() {
  const QString method = QStringLiteral("getCurrentVersionInfo");
  const QVariant none;
  const QVariant reply = co_await invoke(method, none);
  if (reply.isNull() || !reply.isValid())
    co_return std::nullopt;
  // A null value keeps its key with an empty optional; others are turned into text, so the number
  // 42 becomes "42".
  VersionInfoReply copy;
  const QVariantMap map = reply.toMap();
  for (auto it = map.constBegin(); it != map.constEnd(); ++it)
    copy.insert(it.key(), it.value().isNull() || !it.value().isValid()
                              ? std::optional<QString>()
                              : std::optional<QString>(it.value().toString()));
  co_return copy;
}

QCoro::Task<void> MethodChannelTessary::installVerifiedUpdate(VerifiedNativeInstallRequest request) {
  const QString method = QStringLiteral("installUpdate");
  const QVariant arguments = request.channelArguments();
  // The reply is dropped: a refused call shows only as an exception.
  co_await invoke(method, arguments);
}

QCoro::Task<NativeInstallTransactionStatus>
MethodChannelTessary::invokeTransactionStatus(QString method, QString transactionId) {
  // Refused before anything is sent.
  if (transactionId.isEmpty())
    throw ArgumentError(QStringLiteral("transactionId"), QStringLiteral("must not be empty"), transactionId);
  QVariantMap arguments;
  arguments.insert(QStringLiteral("transactionId"), transactionId);
  const QVariant argumentValue = arguments;
  const QVariant reply = co_await invoke(method, argumentValue);
  if (reply.isNull() || !reply.isValid())
    throw StateError(QStringLiteral("Native helper returned no transaction status."));
  NativeInstallTransactionStatus status = NativeInstallTransactionStatus::fromReply(reply);
  // An answer about another transaction must not decide what happens to this one's stage and
  // marker.
  if (status.transactionId != transactionId)
    throw FormatError(QStringLiteral("Native helper changed the transaction binding."));
  co_return status;
}

QCoro::Task<NativeInstallTransactionStatus>
MethodChannelTessary::queryInstallTransaction(QString transactionId) {
  const QString method = QStringLiteral("queryInstallTransaction");
  co_return co_await invokeTransactionStatus(method, transactionId);
}

QCoro::Task<NativeInstallTransactionStatus>
MethodChannelTessary::recoverPendingInstallTransaction(QString transactionId) {
  const QString method = QStringLiteral("recoverPendingInstallTransaction");
  co_return co_await invokeTransactionStatus(method, transactionId);
}

QCoro::Task<void> MethodChannelTessary::removeEndedInstallTransactions(std::optional<QString> keep) {
  const QString method = QStringLiteral("removeEndedInstallTransactions");
  QVariantMap arguments;
  arguments.insert(QStringLiteral("keepTransactionId"), keep.value_or(QString()));
  const QVariant argumentValue = arguments;
  std::exception_ptr error;
  try {
    co_await invoke(method, argumentValue);
  } catch (...) {
    error = std::current_exception();
  }
  // Other errors still reach the controller, which logs them as a warning.
  if (error && !isMissingMethod(error))
    std::rethrow_exception(error);
}

QCoro::Task<void> MethodChannelTessary::openMacOSBackgroundItemsSettings() {
  const QString method = QStringLiteral("openMacOSBackgroundItemsSettings");
  const QVariant none;
  // Unlike the removal above, a host without this method makes the call throw.
  co_await invoke(method, none);
}

} // namespace tessary
