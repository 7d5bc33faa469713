// The host side of the "tessary" channel, scripted: the running version, the install answer
// and the query/recover replies, with a log of every call.
#pragma once

#include "platform/Coroutines.h"
#include "platform/MethodChannel.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace tessary::testing {

inline QVariantMap nativeStatus(const QString &transactionId, const QVariant &state,
                                const QVariant &resultCode,
                                const QString &digest = QString(64, QLatin1Char('a')),
                                const QString &helper = QString(64, QLatin1Char('b'))) {
  QVariantMap map;
  map.insert(QStringLiteral("transactionId"), transactionId);
  map.insert(QStringLiteral("state"), state);
  map.insert(QStringLiteral("resultCode"), resultCode);
  map.insert(QStringLiteral("responseDigestSha256"), digest);
  map.insert(QStringLiteral("helperEndpointIdentitySha256"), helper);
  return map;
}

class FakeNativeSide {
public:
  FakeNativeSide() {
    m_channel.setMethodCallHandler([this](const QString &method,
                                          const QVariant &args) -> QCoro::Task<QVariant> {
      calls << method;
      const QVariantMap map = args.toMap();
      if (method == QLatin1String("getCurrentVersionInfo")) {
        if (!version)
          throw platform::NotImplementedException(method);
        QVariantMap info;
        info.insert(QStringLiteral("version"), *version);
        info.insert(QStringLiteral("buildNumber"), build ? QVariant(*build) : QVariant());
        co_return info;
      }
      if (method == QLatin1String("getCurrentVersion"))
        co_return QVariant();
      if (method == QLatin1String("installUpdate")) {
        installRequests << map;
        if (holdInstall) {
          m_held = true;
          co_await m_release.wait();
        }
        if (installErrorCode)
          throw platform::PlatformException(*installErrorCode, QStringLiteral("refused"));
        co_return QVariant();
      }
      if (method == QLatin1String("queryInstallTransaction") ||
          method == QLatin1String("recoverPendingInstallTransaction")) {
        QList<QVariant> &replies = method.startsWith(QLatin1String("query")) ? queryReplies : recoverReplies;
        if (replies.isEmpty())
          throw platform::PlatformException(QStringLiteral("unavailable"), QStringLiteral("no status"));
        const QVariant reply = replies.size() > 1 ? replies.takeFirst() : replies.first();
        if (reply.typeId() == QMetaType::QString)
          throw platform::PlatformException(reply.toString(), QStringLiteral("scripted failure"));
        co_return reply;
      }
      if (method == QLatin1String("removeEndedInstallTransactions")) {
        removalsKeeping << map.value(QStringLiteral("keepTransactionId")).toString();
        co_return QVariant();
      }
      throw platform::NotImplementedException(method);
    });
  }

  int count(const QString &method) const { return calls.count(method); }
  bool installHeld() const { return m_held; }
  void releaseInstall() {
    holdInstall = false;
    m_release.wakeAll();
  }

  std::optional<QString> version = QStringLiteral("1.2.0");
  std::optional<QString> build = QStringLiteral("30");
  std::optional<QString> installErrorCode;
  bool holdInstall = false;
  // One reply per call in turn, the last repeats; a text is thrown as a platform error code.
  QList<QVariant> queryReplies;
  QList<QVariant> recoverReplies;
  QStringList calls;
  QList<QVariantMap> installRequests;
  // The transaction each removal of ended transactions was told to keep ("" for none).
  QStringList removalsKeeping;

private:
  platform::MethodChannel m_channel{QStringLiteral("tessary"), platform::ChannelSide::Host};
  tallowmark::WaitQueue m_release;
  bool m_held = false;
};

} // namespace tessary::testing
