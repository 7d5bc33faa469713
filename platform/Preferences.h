// The key-value preference store: one text per key, each in a file of its own.
#pragma once

#include <QString>

#include <optional>

namespace platform {

// Every key is stored under the key prefix in force (the default prefix, or the prefix of a
// named instance); callers pass keys without it. Each key is its own file, replaced atomically,
// so a write never touches another key and a crash keeps either the old or the new text.
// Values of tens of megabytes are fine. Files are readable by the owner only.
class Preferences {
public:
  static Preferences &instance();

  // The prefix every key gets unless an instance sets its own.
  static QString defaultPrefix();

  void setKeyPrefix(const QString &p);
  QString keyPrefix() const;

  // None when the key was never written (or was removed). Throws IoError when the stored file
  // exists but cannot be read.
  std::optional<QString> getString(const QString &key) const;
  // Throws IoError when the text cannot be stored; the key then keeps its previous text.
  void setString(const QString &key, const QString &value);
  // Removing a key that does not exist is not an error; throws IoError otherwise.
  void remove(const QString &key);

  // The folder holding the files: the test folder when one is set, otherwise "preferences"
  // below the application's data location.
  QString storageDir() const;
  // The file that holds a key's text (a store that keeps files beside it names them after it).
  QString filePathOf(const QString &key) const { return filePath(key); }
  void setStorageDirForTesting(const QString &dir);

private:
  Preferences();
  QString filePath(const QString &key) const;

  QString m_prefix;
  QString m_testDir;
};

} // namespace platform
