/*
 * Moves the settings and chat texts between memory and the preference store's files as raw bytes.
 * Reads end in readFile except for the chats, which StoreJournal joins; both writers make the
 * storage directory first, then replace the file atomically. putBack reverses a write using what
 * read returned before it.
 */
#include "StoredBytes.h"

#include "base/store/StoreJournal.h"
#include "messaging/MessagingStore.h"
#include "platform/AtomicFile.h"
#include "platform/Preferences.h"

#include <QFile>

#include <cstring>

namespace tallowmark::storedbytes {

std::optional<std::string> read(const char *key) {
  // The chats may be kept in parts beside their file: read as the one text they join into.
  if (std::strcmp(key, MessagingStore::kStorageKey) == 0) {
    const std::optional<StoreJournal::Text> text = StoreJournal::readStored(pathOf(key));
    if (!text)
      return std::nullopt;
    return std::string(text->view());
  }
  return readFile(pathOf(key));
}

QString pathOf(const char *key) {
  return platform::Preferences::instance().filePathOf(QString::fromLatin1(key));
}

std::optional<std::string> readFile(const QString &path) {
  QFile file(path);
  // A missing file is no error: none comes back, while a file that exists but cannot be opened
  // throws.
  if (!file.exists())
    return std::nullopt;
  if (!file.open(QIODevice::ReadOnly))
    throw platform::IoError("cannot read " + path.toStdString());
  // Read straight into the text: the chats are tens of megabytes.
  std::string out(static_cast<size_t>(file.size()), '\0');
  const qint64 n = file.read(out.data(), static_cast<qint64>(out.size()));
  if (n < 0)
    throw platform::IoError("cannot read " + path.toStdString());
  // Fewer bytes than the size may arrive: with 10 expected and 7 read, the 3 trailing NULs are cut
  // off.
  out.resize(static_cast<size_t>(n));
  return out;
}

void write(const char *key, std::string_view bytes) {
  platform::makeDirectories(platform::Preferences::instance().storageDir());
  platform::writeFileAtomically(pathOf(key),
                                QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

void write(const char *key, const std::vector<std::string_view> &pieces) {
  platform::makeDirectories(platform::Preferences::instance().storageDir());
  platform::writeFileAtomically(pathOf(key), pieces);
}

// An empty text is still a value and is written back as an empty file; only none removes the key.
void putBack(const char *key, const std::optional<std::string> &bytes) {
  if (bytes)
    write(key, *bytes);
  else
    platform::Preferences::instance().remove(QString::fromLatin1(key));
}

} // namespace tallowmark::storedbytes
