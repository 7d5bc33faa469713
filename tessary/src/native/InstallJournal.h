// The record of one native install transaction, shared by the program that prepares it and the
// helper that commits it: "<app data>/tessary/transactions/<id>.json". Plain C++ so the helper
// needs nothing but the C++ library and the JSON reader.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessary::native {

struct InstallJournal {
  std::string transactionId;
  // Names of the transaction states and result codes the controller decodes.
  std::string state = "prepared";
  std::string resultCode = "accepted";
  std::string detail;
  std::string installDirectory;
  std::string incomingDirectory;
  std::string previousDirectory;
  std::string newVersion;
  std::optional<long long> newBuildNumber;
  // The helper file that was launched, and its SHA-256.
  std::string helperPath;
  std::string helperSha256;
  // The program's own arguments, for the relaunch.
  std::vector<std::string> arguments;
};

// "<app data>/tessary/transactions".
std::string journalFolder(const std::string &appDataDirectory);
std::string journalPath(const std::string &appDataDirectory, const std::string &transactionId);
// Helpers hold the lock file of their transaction for as long as they run.
std::string journalLockPath(const std::string &journal);

// Temporary file, fsync, rename, fsync of the folder. False with `error` set on failure.
bool writeJournal(const std::string &path, const InstallJournal &journal, std::string &error);
// None when the file is missing or not a journal.
std::optional<InstallJournal> readJournal(const std::string &path);

// Whether a live helper holds the journal's lock.
bool helperRunning(const std::string &journal);

} // namespace tessary::native
