// Reading a whole file, and its crash-safe replacement.
#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace platform {

// A file-system operation failed; what() names the path and the system's reason.
class IoError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The whole file. Throws IoError, naming the path, when it cannot be opened or read.
QByteArray readFileBytes(const QString &path);

// What one stat says of a file, to tell whether it changed since: a file replaced by a rename
// (as writeFileAtomically does) has another inode, one changed in place another size or time
// (a modification time put back still leaves a new change time).
struct FileStamp {
  bool present = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtimeNs = 0;
  std::int64_t ctimeNs = 0;
  bool operator==(const FileStamp &) const = default;
};

// Not present when the file cannot be stat'ed.
FileStamp fileStamp(const QString &path);

// Whether a stamp can be trusted to change with the file's next change: a file changed within
// the last 100 ms may be written again in place within the same tick of the file system's
// clock, which leaves its stamp as it was.
bool stampSettled(const FileStamp &stamp);

// Writes data to path + ".tmp", flushes it to disk, renames it over path and flushes the folder,
// so that after a crash at any point the file holds either its old or its new bytes. The file
// gets exactly perms (owner read/write by default), also when it existed before. A large file it
// replaces is freed on a pool thread after the write has returned.
void writeFileAtomically(const QString &path, const QByteArray &data,
                         QFileDevice::Permissions perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner);
// The same of data given as pieces, written one after the other: a text made of parts of
// others (tens of megabytes) is never joined into one buffer first.
void writeFileAtomically(const QString &path, const std::vector<std::string_view> &pieces,
                         QFileDevice::Permissions perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner);
// The same of bytes made as they are written: produce hands each piece in turn to the writer it
// is given, so a file of tens of megabytes is never held whole. A throw from produce leaves the
// old file as it was and is passed on.
using PieceWriter = std::function<void(std::string_view piece)>;
void writeFileAtomically(const QString &path, const std::function<void(const PieceWriter &write)> &produce,
                         QFileDevice::Permissions perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner);

// Appends data to the end of path (made with owner-only access when missing) and flushes it to
// disk. A crash may leave a torn piece of data at the end: the reader must tell a last line
// without its line feed. Throws IoError.
void appendFileDurably(const QString &path, const QByteArray &data);

// Flushes a folder's entries (a rename or a removal inside it) to disk.
void syncDirectory(const QString &dirPath);

// Removes a file and flushes its folder; a file that does not exist is not an error.
void removeFileDurably(const QString &path);

// Creates a folder and its missing parents; folders this creates get owner-only access.
void makeDirectories(const QString &dirPath);

} // namespace platform
