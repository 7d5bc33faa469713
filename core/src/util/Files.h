// File access for the core's own state. Folders are created owner-only (0700), files are
// written owner-only (0600) and replaced atomically.
#pragma once

#include "bridge/Wire.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace core::files {

using Bytes = platform::bridge::Bytes;

class FileError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The whole file, or nullopt when it does not exist. Throws FileError when it exists but
// cannot be read.
std::optional<Bytes> readFile(const std::string &path);

// Writes a temporary sibling, flushes and fsyncs it, renames it over `path` and fsyncs the
// folder, so a reader sees either the old or the new content, never a part. Creates missing
// parent folders (0700). The file is 0600. Throws FileError; on failure `path` is unchanged.
void writeFileAtomically(const std::string &path, const Bytes &bytes);

// Creates the folder and its missing parents with mode 0700. Throws FileError.
void ensureDir(const std::string &path);

// Renames `from` over `to` (same folder) and fsyncs the folder. Throws FileError.
void renameDurably(const std::string &from, const std::string &to);

bool exists(const std::string &path);
// Removes a file; a missing file is not an error. Throws FileError on other failures.
void removeFile(const std::string &path);
// Removes the temporaries `<name>.tmp.<pid>.<n>` that writeFileAtomically left in `folder`
// when another process was killed mid-write. Those of this process may be in use and stay.
void removeStaleTemporaries(const std::string &folder);

// What one stat says of a file, to tell whether it changed since: a file replaced by a rename
// (as writeFileAtomically does) has another inode, one changed in place another size or time.
struct Stamp {
  bool present = false;
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t size = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
  bool operator==(const Stamp &) const = default;
};
// Not present when the file cannot be stat'ed.
Stamp stampOf(const std::string &path);
// Whether a stamp can be trusted to change with the file: a file changed within the last moments
// may be changed again in place within the same tick of the file system's clock, which leaves its
// stamp as it was (as git treats a racily clean index).
bool settled(const Stamp &stamp);

// `folder` + "/" + `name`, without doubling a trailing slash.
std::string join(const std::string &folder, const std::string &name);

} // namespace core::files
