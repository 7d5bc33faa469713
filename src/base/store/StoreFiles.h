// The file steps of the stored texts: whole reads, synced writes of new files, and the error
// that names the file.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallowmark::storefiles {

// Throws platform::IoError "<what> <path>: <the error's text>".
[[noreturn]] void fail(const char *what, const QString &path, int err);
std::string native(const QString &path);
// The whole file, or none when it does not exist. Throws platform::IoError.
std::optional<std::string> readAll(const QString &path);
// Writes all the bytes at the descriptor's offset and syncs them. Throws platform::IoError.
void writeAllAndSync(int fd, std::string_view bytes, const QString &path);
// Writes a new file and syncs it; answers its inode. A file that fails is removed.
uint64_t writeNew(const QString &path, std::string_view bytes);

} // namespace tallowmark::storefiles
