// The identity folder a restore replaces, swapped in whole. The new folder is built beside the
// live one (".restore-tmp"), the live one is renamed aside (".restore-old"), the new one renamed
// into place, and the old one removed only once the restore has committed. At any instant the
// folder on disk is the old one or the new one; a crash in between is settled at the next start.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace tallowmark::restorefolder {

QString stagingPath(const QString &target);
QString asidePath(const QString &target);

// Removes a folder tree; a missing one is fine. Throws platform::IoError.
void removeTree(const QString &path);

// Writes the bytes to root joined with the segments, making the folders on the way; the file is
// synced before this returns. Throws platform::IoError.
void writeFileBelow(const QString &root, const QStringList &segments, const QByteArray &bytes);

// Copies the key files of from's "keys" folder into to's, bytes and permissions kept (none when
// from has no keys). Throws platform::IoError.
void copyKeys(const QString &from, const QString &to);
bool hasKeys(const QString &folder);

// The staging folder replaces the target: true when there was an old folder to put aside.
// afterAside runs between the two renames (a test's crash point). Throws platform::IoError; the
// target is then as before.
bool swapIn(const QString &target, const std::function<void()> &afterAside = {});
// Puts the old folder back (the new one goes to the staging name and is removed).
void rollBack(const QString &target, bool hadOld);
// The restore has committed: the old folder goes.
void commit(const QString &target);

// A restore of target that did not finish: before the swap, the old folder comes back; after it,
// the swap stands and the old folder goes. Staging leftovers are removed.
void recover(const QString &target);
// recover() for every folder below identitiesDir that a restore left.
void recoverAll(const QString &identitiesDir);

} // namespace tallowmark::restorefolder
