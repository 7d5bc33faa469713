/*
 * Turns an install journal into JSON and back, and tells from a lock whether its helper still
 * runs. The program writes the first record and the helper rewrites the same path as it goes, so a
 * write replaces the file whole and a reader meets the old record or the new one. No state is kept
 * between calls: the journal's path alone leads to its temporary file and its lock file.
 */
#include "InstallJournal.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary::native {

namespace {

// A bare name gives ".", and a file directly under the root keeps the slash: "/a.json" has its
// slash at 0, so one character is kept, not none.
std::string parentOf(const std::string &path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// write may take fewer bytes than offered; `done` marks where the next call resumes.
bool writeAll(int fd, const std::string &bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    // Zero counts as failure too, since repeating such a write might never end.
    if (n <= 0)
      return false;
    done += std::size_t(n);
  }
  return true;
}

} // namespace

std::string journalFolder(const std::string &appDataDirectory) {
  return appDataDirectory + "/tessary/transactions";
}

std::string journalPath(const std::string &appDataDirectory, const std::string &transactionId) {
  return journalFolder(appDataDirectory) + "/" + transactionId + ".json";
}

// The lock needs a file of its own: a flock belongs to the open file, and writeJournal puts a new
// file in the journal's place each time.
std::string journalLockPath(const std::string &journal) {
  return journal + ".lock";
}

bool writeJournal(const std::string &path, const InstallJournal &j, std::string &error) {
  nlohmann::ordered_json out;
  out["transactionId"] = j.transactionId;
  out["state"] = j.state;
  out["resultCode"] = j.resultCode;
  out["detail"] = j.detail;
  out["installDirectory"] = j.installDirectory;
  out["incomingDirectory"] = j.incomingDirectory;
  out["previousDirectory"] = j.previousDirectory;
  out["newVersion"] = j.newVersion;
  // Written as null when absent, because readJournal looks the key up with at() and rejects a
  // journal without it.
  out["newBuildNumber"] =
      j.newBuildNumber ? nlohmann::ordered_json(*j.newBuildNumber) : nlohmann::ordered_json();
  out["helperPath"] = j.helperPath;
  out["helperSha256"] = j.helperSha256;
  out["arguments"] = j.arguments;
  const std::string bytes = out.dump() + "\n";

  // Kept beside the journal because a rename cannot cross file systems. The name is fixed, so a
  // journal may have only one writer at a time.
  const std::string temporary = path + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = "cannot create " + temporary + ": " + std::strerror(errno);
    return false;
  }
  const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
  // close may change errno, so the reason for a failed write or fsync is saved first.
  const int savedErrno = errno;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(written ? errno : savedErrno);
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename is only durable once the folder is.
  const int dir = ::open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failure here comes after the rename: the new record is already in place, but may not survive
  // a power loss.
  if (dir < 0 || ::fsync(dir) != 0) {
    error = "cannot sync the folder of " + path;
    if (dir >= 0)
      ::close(dir);
    return false;
  }
  ::close(dir);
  return true;
}

std::optional<InstallJournal> readJournal(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, bad JSON gives a discarded value, which the object check turns away.
  const nlohmann::json value = nlohmann::json::parse(text.str(), nullptr, false);
  if (!value.is_object())
    return std::nullopt;
  // A missing key or a wrong type throws, so a journal is taken whole or not at all. The state
  // name itself is not checked.
  try {
    InstallJournal j;
    j.transactionId = value.at("transactionId").get<std::string>();
    j.state = value.at("state").get<std::string>();
    j.resultCode = value.at("resultCode").get<std::string>();
    j.detail = value.at("detail").get<std::string>();
    j.installDirectory = value.at("installDirectory").get<std::string>();
    j.incomingDirectory = value.at("incomingDirectory").get<std::string>();
    j.previousDirectory = value.at("previousDirectory").get<std::string>();
    j.newVersion = value.at("newVersion").get<std::string>();
    if (!value.at("newBuildNumber").is_null())
      j.newBuildNumber = value.at("newBuildNumber").get<long long>();
    j.helperPath = value.at("helperPath").get<std::string>();
    j.helperSha256 = value.at("helperSha256").get<std::string>();
    j.arguments = value.at("arguments").get<std::vector<std::string>>();
    return j;
  } catch (const nlohmann::json::exception &) {
    return std::nullopt;
  }
}

bool helperRunning(const std::string &journal) {
  const int fd = ::open(journalLockPath(journal).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return false;
  // Only a refusal because of another holder counts as running. If the lock was free, closing the
  // descriptor gives it up again.
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

} // namespace tessary::native
