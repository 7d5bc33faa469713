// An installation in a temporary folder for the backup tests: identities, keys (plain blobs,
// scripted core), settings and chats; folder trees compared by content.
#pragma once

#include "ambrel/bindings/CoreLib.h"
#include "ambrel/keys/KeyVault.h"
#include "ambrel/keys/SecureKeyStore.h"
#include "identity/IdentityController.h"
#include "messaging/MessagingStore.h"
#include "platform/AtomicFile.h"
#include "platform/Preferences.h"
#include "settings/SettingsController.h"

#include "FakeCore.h"
#include "Waits.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <ostream>

// Texts in failure messages as text.
inline void PrintTo(const QString &s, std::ostream *os) {
  *os << '"' << s.toStdString() << '"';
}

namespace backuptest {

using namespace tallowmark;

// Relative path → bytes of every file below root ("<dir>/" for an empty folder).
inline QMap<QString, QByteArray> tree(const QString &root) {
  QMap<QString, QByteArray> out;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString rel = path.mid(root.size() + 1);
    if (it.fileInfo().isDir()) {
      if (QDir(path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        out.insert(rel + "/", {});
    } else {
      QFile f(path);
      out.insert(rel, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>"));
    }
  }
  return out;
}

// One installation: app data and preferences below a temporary folder of its own.
class Installation {
public:
  Installation() { reopen(); }
  ~Installation() {
    ambrel::CoreLib::instance().resetForTesting();
    IdentityController::instance().resetForTesting();
  }

  QString appData() const { return m_tmp.filePath("data"); }
  QString prefsDir() const { return m_tmp.filePath("prefs"); }

  // Points every store at this installation and loads it, as a start of the program would;
  // settleFirst runs where the program settles an interrupted restore.
  void reopen(std::function<void()> settleFirst = {}) {
    core = std::make_shared<testsupport::FakeCore>();
    ambrel::CoreLib::instance().installApiForTesting(core);
    ambrel::SecureKeyStore::resetForTesting();
    platform::Preferences::instance().setStorageDirForTesting(prefsDir());
    auto &ids = IdentityController::instance();
    ids.resetForTesting();
    ids.setAppDataDirForTesting(appData());
    testsupport::waitFor(ids.load(std::nullopt, false, std::move(settleFirst)));
    SettingsController::instance().resetForTesting();
    testsupport::waitFor(SettingsController::instance().load());
    MessagingStore::instance().resetForTesting();
    testsupport::waitFor(MessagingStore::instance().load());
  }

  // A listed, active identity with keys "primary-<n>" / "encrypt-<n>" / a recovery key, the
  // core log naming the primary, and a nested file.
  IdentityRecord addIdentity(const QString &nickname, qint64 n = 0) {
    auto &ids = IdentityController::instance();
    const QString purpose = QStringLiteral("personal");
    const IdentityRecord r = testsupport::waitFor(ids.addIdentity(nickname, purpose, true, {}));
    const QString dir = ids.dirForId(r.id);
    ambrel::RawKeys keys;
    keys.primary = testsupport::FakeCore::secretOf("primary", n);
    keys.encrypt = testsupport::FakeCore::secretOf("encrypt", n);
    keys.recovery = QByteArray("recovery-of-") + nickname.toUtf8();
    testsupport::waitFor(ambrel::KeyVault::importRaw(dir, keys));
    platform::writeFileAtomically(dir + "/core-log", *keys.primary);
    platform::makeDirectories(dir + "/plog");
    platform::writeFileAtomically(dir + "/plog/entry-0", QByteArray("log of ") + nickname.toUtf8());
    return r;
  }

  QString dirOf(const QString &id) const { return IdentityController::instance().dirForId(id); }
  std::optional<QString> stored(const char *key) const {
    return platform::Preferences::instance().getString(QString::fromLatin1(key));
  }

  std::shared_ptr<testsupport::FakeCore> core;

private:
  QTemporaryDir m_tmp;
};

} // namespace backuptest
