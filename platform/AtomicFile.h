// Reading a whole file, and its crash-safe replacement.
#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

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

// Writes data to path + ".tmp", flushes it to disk, renames it over path and flushes the folder,
// so that after a crash at any point the file holds either its old or its new bytes. The file
// gets exactly perms (owner read/write by default), also when it existed before.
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

// Flushes a folder's entries (a rename or a removal inside it) to disk.
void syncDirectory(const QString &dirPath);

// Removes a file and flushes its folder; a file that does not exist is not an error.
void removeFileDurably(const QString &path);

// Creates a folder and its missing parents; folders this creates get owner-only access.
void makeDirectories(const QString &dirPath);

} // namespace platform
