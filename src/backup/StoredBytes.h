// The stored texts of the settings and chat stores as the bytes of their files, read and
// written beside the stores themselves (a backup takes them as they are, a restore puts them
// back). The chats are tens of megabytes: no detour through a UTF-16 text.
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowmark::storedbytes {

// The UTF-8 bytes of the preference store's file of the key, none when it has none; for the
// chats, their stored text whatever its layout (StoreJournal::readStored). Throws
// platform::IoError.
std::optional<std::string> read(const char *key);
// The file read() reads, and the reading itself, which a worker thread may do.
QString pathOf(const char *key);
std::optional<std::string> readFile(const QString &path);
// Replaces the file atomically. Throws platform::IoError.
void write(const char *key, std::string_view bytes);
// The same of bytes given as pieces, written one after the other.
void write(const char *key, const std::vector<std::string_view> &pieces);
// The bytes read() gave before: written back, or the key removed when there were none.
void putBack(const char *key, const std::optional<std::string> &bytes);

} // namespace tallowmark::storedbytes
