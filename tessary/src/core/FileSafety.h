// File operations of the stages that never follow a symbolic link.
#pragma once

#include <QByteArray>
#include <QString>

namespace tessary {

// The path itself (not followed) must be a directory; the result is its real path.
// FileSystemError "<label> must be a real directory." otherwise.
QString canonicalRealDirectory(const QString &path, const QString &label);

// Deletes the tree at `path` with an openat/unlinkat walk: links inside it are removed, never
// followed. A missing path is no error. Throws FileSystemError.
void removeTreeNoFollow(const QString &path);

// Lower-case hex SHA-256 of a file read as a stream, opened without following a link.
QString sha256OfFile(const QString &path);

} // namespace tessary
