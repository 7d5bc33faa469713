// The files and folders of a restore: the new one of a part is built beside the live one
// (".restore-tmp"), the live one goes aside (".restore-old") while the swap runs (see
// RestoreJournal), each move one rename.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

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

// rename(2), then the folder synced. Throws platform::IoError.
void renameDurably(const QString &from, const QString &to);

// What a restore of an earlier version, which swapped the folder without a journal, left of
// target: an old folder aside with no live one comes back, beside a live one it goes. Staging
// leftovers are removed.
void recover(const QString &target);
// recover() for every folder below identitiesDir that such a restore left.
void recoverAll(const QString &identitiesDir);

} // namespace tallowmark::restorefolder
