// A scripted core for the crash test: secrets are "primary-<n>" / "encrypt-<n>", a rotation
// goes from n to n + 1, and the "log" is the file "core-log" of the identity folder, replaced
// atomically by the commit, naming the current primary secret.
#pragma once

#include "ambrel/bindings/CoreLibApi.h"
#include "platform/AtomicFile.h"

#include <QFile>

namespace crashtest {

inline QByteArray secretOf(const char *kind, qint64 n) {
  return kind + QByteArray("-") + QByteArray::number(n);
}

inline qint64 numberOf(const QByteArray &secret) {
  return secret.mid(secret.indexOf('-') + 1).toLongLong();
}

inline QByteArray readCoreLog(const QString &folder) {
  QFile f(folder + "/core-log");
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class CrashCore : public ambrel::CoreLibApi {
public:
  QCoro::Task<QByteArray> coreApiIdentityPublicKeyOf(QByteArray secret) override {
    QByteArray pub = "pub:" + secret;
    co_return pub;
  }
  QCoro::Task<ambrel::CurrentKeys> coreApiIdentityIdentityCurrentKeys(QString folder) override {
    ambrel::CurrentKeys keys;
    keys.primaryPublic = "pub:" + readCoreLog(folder);
    co_return keys;
  }
  QCoro::Task<ambrel::PreparedRotation> coreApiIdentityPrepareKeyRotation(QString,
                                                                          QByteArray primary) override {
    const qint64 next = numberOf(primary) + 1;
    ambrel::PreparedRotation p;
    p.entry = secretOf("primary", next);
    p.seq = quint64(next);
    p.newPrimarySecret = secretOf("primary", next);
    p.newEncryptSecret = secretOf("encrypt", next);
    co_return p;
  }
  QCoro::Task<ambrel::PlogInfo> coreApiIdentityCommitKeyRotation(QString folder, QByteArray entry,
                                                                 quint64) override {
    platform::writeFileAtomically(folder + "/core-log", entry);
    ambrel::PlogInfo info;
    info.vlad = "vlad";
    co_return info;
  }
  QCoro::Task<void> coreApiMsgMsgSetPreviousEncryptKeys(QString, QList<QByteArray>) override { co_return; }
};

} // namespace crashtest
