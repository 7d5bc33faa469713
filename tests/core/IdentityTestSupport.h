// Helpers for the tests of the core's identity and fill functions, called through the core's C
// interface with the synchronous test client.
#pragma once

#include "CoreHarness.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace idtest {

using coretest::CoreHarness;
using coretest::Frame;
using platform::bridge::Bytes;
using platform::bridge::WireReader;
using platform::bridge::WireWriter;

// Each helper writes its arguments in the order the core reads them, sends them through the shared
// CoreHarness and, where it decodes the reply, reads the fields back in the order they were
// written. The wire carries positions, not names, so a change of field order in the core has to be
// mirrored here. Helpers that return a Frame hand back failures for a test to examine, while those
// that return records throw with the reply's text. A key rotation takes two calls: the entry and
// seq from prepare go into commit.
enum Fn : int32_t {
  CommitKeyRotation = 4,
  FillAeadOpen = 7,
  FillAeadSeal = 8,
  FillIdentityKeys = 12,
  FillRandomKey = 18,
  GenerateIdentity = 21,
  IdentityCurrentKeys = 22,
  IdentityLogId = 24,
  PlogInfo = 45,
  PrepareKeyRotation = 46,
  PublicKeyOf = 47,
  ReadEntries = 48,
  ReencodeKeyForStorage = 49,
  SignChallenge = 54,
};

// Values for a reply's action: 0 is success, and 1 comes with an error text that tests can search.
inline constexpr uint8_t kOk = 0, kError = 1, kFault = 3;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
  TempDir() {
    // mkdtemp overwrites the six X's in place, so the template has to be a writable string, which
    // then holds the real path.
    std::string tmpl = (std::filesystem::temp_directory_path() / "coreid-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
      throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the test process.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  const std::string &path() const { return m_path; }
  // Only joins the path; nothing is created on disk.
  std::string sub(const std::string &name) const { return m_path + "/" + name; }

private:
  std::string m_path;
};

// A file that cannot be opened gives empty Bytes, just like an empty file.
inline Bytes readAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void writeAll(const std::string &path, const Bytes &b) {
  // Replaces the old contents entirely. The parent folder must exist, as ofstream creates only the
  // file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline std::string hex(const Bytes &b) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    // High nibble first: 0xA7 becomes "a7".
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

inline Bytes unhex(const std::string &s) {
  Bytes b;
  // Takes whole pairs only, so an odd last digit is dropped: "abc" gives the single byte 0xab. A
  // pair such as "zz" makes std::stoi throw.
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    b.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return b;
}

inline Bytes bytesOf(const std::string &s) {
  return Bytes(s.begin(), s.end());
}

// Argument builders: a(w) writes the arguments.
template <typename F> Frame call(int32_t id, F &&write) {
  WireWriter w;
  write(w);
  return CoreHarness::instance().call(id, w.data());
}
// Bypasses WireWriter, so a test can send arguments that are cut short or malformed.
inline Frame callRaw(int32_t id, const Bytes &args) {
  return CoreHarness::instance().call(id, args);
}
inline Frame callFolder(int32_t id, const std::string &folder) {
  return call(id, [&](WireWriter &w) { w.text(folder); });
}

struct PlogInfoRec {
  std::string vlad;
  std::string extraText;
  uint32_t extraNumber = 0;
};
// Leaves the reader just after the record, so generate can go on with the fields that follow.
inline PlogInfoRec readPlogInfo(WireReader &r) {
  PlogInfoRec p;
  p.vlad = r.text();
  p.extraText = r.text();
  p.extraNumber = r.u32();
  return p;
}

struct Generated {
  PlogInfoRec plog;
  std::string extraText;
  Bytes primary, recovery, encrypt;
};

// Generates an identity and returns its record; fails the test through an exception otherwise.
inline Generated generate(const std::string &folder) {
  Frame f = callFolder(GenerateIdentity, folder);
  if (!f.ok())
    throw std::runtime_error("generateIdentity failed: " + f.text());
  WireReader r = f.reader();
  Generated g;
  g.plog = readPlogInfo(r);
  g.extraText = r.text();
  g.primary = r.bytes();
  g.recovery = r.bytes();
  g.encrypt = r.bytes();
  r.expectEnd();
  return g;
}

// After a successful commit the caller must use newPrimary and newEncrypt in place of its old
// keys.
struct Prepared {
  Bytes entry;
  uint64_t seq = 0;
  Bytes newPrimary, newEncrypt;
};
inline Frame prepareFrame(const std::string &folder, const Bytes &primary) {
  return call(PrepareKeyRotation, [&](WireWriter &w) {
    w.text(folder);
    w.bytes(primary);
  });
}
inline Prepared prepare(const std::string &folder, const Bytes &primary) {
  Frame f = prepareFrame(folder, primary);
  if (!f.ok())
    throw std::runtime_error("prepareKeyRotation failed: " + f.text());
  WireReader r = f.reader();
  Prepared p;
  p.entry = r.bytes();
  p.seq = r.u64();
  p.newPrimary = r.bytes();
  p.newEncrypt = r.bytes();
  r.expectEnd();
  return p;
}
inline Frame commit(const std::string &folder, const Bytes &entry, uint64_t seq) {
  return call(CommitKeyRotation, [&](WireWriter &w) {
    w.text(folder);
    w.bytes(entry);
    w.u64(seq);
  });
}

struct Keys {
  Bytes primaryPublic, extraBytes;
};
inline Keys currentKeys(const std::string &folder) {
  Frame f = callFolder(IdentityCurrentKeys, folder);
  if (!f.ok())
    throw std::runtime_error("identityCurrentKeys failed: " + f.text());
  WireReader r = f.reader();
  // Braces evaluate their initializers left to right, so the first field read lands in
  // primaryPublic. Function arguments in parentheses would not guarantee that order.
  Keys k{r.bytes(), r.bytes()};
  r.expectEnd();
  return k;
}

inline Frame publicKeyFrame(const Bytes &secret) {
  return call(PublicKeyOf, [&](WireWriter &w) { w.bytes(secret); });
}
inline Bytes publicKeyOf(const Bytes &secret) {
  Frame f = publicKeyFrame(secret);
  if (!f.ok())
    throw std::runtime_error("publicKeyOf failed: " + f.text());
  WireReader r = f.reader();
  return r.bytes();
}

struct EntryRow {
  uint64_t seq = 0;
  std::string cid, key;
  Bytes value;
  bool valueIsText = false;
};
inline std::vector<EntryRow> readEntries(const std::string &folder) {
  Frame f = callFolder(ReadEntries, folder);
  if (!f.ok())
    throw std::runtime_error("readEntries failed: " + f.text());
  WireReader r = f.reader();
  // Sized from the count that leads the reply, then filled in place; a count of zero gives an
  // empty vector.
  std::vector<EntryRow> rows(r.count());
  for (auto &row : rows) {
    row.seq = r.u64();
    row.cid = r.text();
    row.key = r.text();
    row.value = r.bytes();
    row.valueIsText = r.flag();
  }
  r.expectEnd();
  return rows;
}

inline Frame signFrame(const std::string &folder, const std::string &nonce, const Bytes &primary) {
  return call(SignChallenge, [&](WireWriter &w) {
    w.text(folder);
    // The nonce travels as text, unlike the key after it.
    w.text(nonce);
    w.bytes(primary);
  });
}

// Takes the identity's own folder, the one given to generate, and not its log subfolder.
inline std::string plogFile(const std::string &folder) {
  return folder + "/log/plog.bin";
}
inline std::string vladFile(const std::string &folder) {
  return folder + "/log/vlad.bin";
}

} // namespace idtest
