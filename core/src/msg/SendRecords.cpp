/*
 * Serialises each send into a file of its own and reads a directory of them back. The reader takes
 * the fields in exactly the order the writer puts them, so the two must change together.
 */
#include "msg/SendRecords.h"

#include "util/Files.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

namespace core::msg {

namespace {

// Compared for equality on reading, so raising it makes records already on disk be skipped.
constexpr uint8_t kRecordVersion = 1;

} // namespace

std::string outboxDir(const std::string &folder) {
  return files::join(files::join(folder, "net"), "outbox");
}

std::string heldDir(const std::string &folder) {
  return files::join(files::join(folder, "net"), "held");
}

void writeSendRecord(const std::string &dir, const SendRecord &record, const std::string &suffix) {
  platform::bridge::WireWriter w;
  w.u8(kRecordVersion);
  w.text(record.recipient);
  w.u64(record.valueId);
  w.u64(record.firstTriedMs);
  w.bytes(record.data);
  // The item id is kept only in the file name. A suffix such as ".x" makes a 32-digit id 34
  // characters long, which readSendRecords passes over.
  files::writeFileAtomically(files::join(dir, record.itemId + suffix), w.data());
}

std::vector<SendRecord> readSendRecords(const std::string &dir) {
  std::vector<SendRecord> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  // A directory that can't be opened gives an empty result; an error midway ends the loop with the
  // records read so far.
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() != 32 || name.find_first_not_of("0123456789abcdef") != std::string::npos)
      continue; // a temporary of a killed write
    std::optional<Bytes> bytes;
    try {
      bytes = files::readFile(it->path().string());
    } catch (const std::exception &) {
      continue;
    }
    if (!bytes)
      continue;
    try {
      platform::bridge::WireReader r(*bytes);
      if (r.u8() != kRecordVersion)
        continue;
      SendRecord record;
      record.itemId = name;
      record.recipient = r.text();
      record.valueId = r.u64();
      record.firstTriedMs = r.u64();
      record.data = r.bytes();
      // Throws on leftover bytes, so an overlong file is dropped too.
      r.expectEnd();
      out.push_back(std::move(record));
    } catch (const std::exception &) {
      // A damaged entry is dropped.
    }
  }
  return out;
}

} // namespace core::msg
