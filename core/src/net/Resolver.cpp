/*
 * Turns a VLAD given as text into an identity, from the network or from files kept in the folder.
 * Both ways go through identity::verifyLog, and a log that fails it yields no identity. VLADs are
 * compared as plain strings and used as file names, so callers need to pass the form normalizeVlad
 * returns. Cache reads share a map under g_readMutex, which spares verifying an unchanged file
 * again.
 */
#include "net/Resolver.h"

#include "util/Files.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <stdexcept>
#include <time.h>

namespace core::net {

std::string normalizeVlad(const std::string &text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b])))
    ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1])))
    --e;
  std::string v = text.substr(b, e - b);
  for (char &c : v)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Two digits make a byte, so an odd count is refused: " AB12 " gives "ab12", while "abc" throws.
  // 512 digits are 256 bytes.
  bool hex =
      !v.empty() && v.size() % 2 == 0 && v.size() <= 512 &&
      std::all_of(v.begin(), v.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  if (!hex)
    throw std::runtime_error("\"" + text + "\" is not a VLAD (expected lower-case hex)");
  return v;
}

std::string shortVlad(const std::string &v) {
  // The short form has 8 + 1 + 4 = 13 characters, so a text of 14 stays whole and one of 15 is
  // cut.
  if (v.size() <= 14)
    return v;
  return v.substr(0, 8) + "…" + v.substr(v.size() - 4);
}

ResolveOutcome resolveOnNetwork(DhtNode &node, const std::string &vladHex,
                                std::chrono::milliseconds timeout) {
  ResolveOutcome out;
  auto key = identityKey(vladHex);
  GetResult got = node.get(key, kIdentityType, timeout);
  out.complete = got.complete;
  for (const auto &v : got.values) {
    auto rec = decodeIdentityRecord(v->data);
    if (!rec || rec->vladHex != vladHex)
      continue;
    out.found = true;
    // Counted before the log is checked: heads 4 and 7 plus one failing log give 3 records and the
    // identity with head 7. Of equal heads the first stays.
    ++out.records;
    auto id = identity::verifyLog(vladHex, rec->logBytes);
    if (!id)
      continue;
    out.verified = true;
    if (!out.identity || id->headSeq > out.identity->headSeq)
      out.identity = std::move(id);
  }
  return out;
}

namespace {
std::string cachePath(const std::string &folder, const std::string &vladHex) {
  return files::join(files::join(folder, "resolved"), vladHex + ".plog");
}

// The cache files read so far, with the stamp each had before it was read: a sender looks its
// recipient up, and a drain each sender, with one stat while the file stays as it was.
struct Read {
  files::Stamp stamp;
  std::optional<identity::PublicIdentity> id;
};
constexpr size_t kReadFiles = 4096;
std::mutex g_readMutex;
std::map<std::string, Read> g_read; // cache file -> what it held

std::optional<identity::PublicIdentity> readCached(const std::string &path, const std::string &vladHex,
                                                   const files::Stamp &stamp) {
  {
    std::lock_guard lock(g_readMutex);
    auto it = g_read.find(path);
    if (it != g_read.end() && it->second.stamp == stamp)
      return it->second.id;
  }
  std::optional<Bytes> bytes;
  try {
    bytes = files::readFile(path);
  } catch (const files::FileError &) {
    return std::nullopt;
  }
  if (!bytes)
    return std::nullopt;
  auto id = identity::verifyLog(vladHex, *bytes);
  // The stamp was taken before the read, so a file replaced meanwhile no longer matches it and is
  // read again. A log that failed to verify is remembered too, as an empty id.
  if (files::settled(stamp)) {
    std::lock_guard lock(g_readMutex);
    if (g_read.size() >= kReadFiles)
      g_read.clear();
    g_read[path] = Read{stamp, id};
  }
  return id;
}
} // namespace

std::optional<identity::PublicIdentity> cachedIdentity(const std::string &folder, const std::string &vladHex,
                                                       std::chrono::seconds *age) {
  std::string path = cachePath(folder, vladHex);
  const files::Stamp stamp = files::stampOf(path);
  if (!stamp.present)
    return std::nullopt;
  auto id = readCached(path, vladHex, stamp);
  if (id && age) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Wall-clock time, as file times are. The age is cut to whole seconds and turns negative if
    // the clock was set back.
    const int64_t nowNs = int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    *age = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds(nowNs - stamp.mtimeNs));
  }
  return id;
}

void storeResolved(const std::string &folder, const identity::PublicIdentity &id) {
  auto cached = cachedIdentity(folder, id.vladHex);
  // An equal head is written again, which renews the file's time and so restarts its age.
  if (cached && cached->headSeq > id.headSeq)
    return;
  files::writeFileAtomically(cachePath(folder, id.vladHex), id.logBytes);
}

} // namespace core::net
