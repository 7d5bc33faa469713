// The intent file of a restore ("restore.journal" in the data directory). A restore replaces
// four things of the installation at once: the identity's folder, the list of identities, the
// settings and the chats. Each new one is written beside its live one ("<live>.restore-tmp"),
// then, once all are written, every live one is renamed aside ("<live>.restore-old") and the new
// one renamed into its place. The journal names the parts and the stage reached:
//   staging    new parts are being written; nothing live has moved;
//   swapping   the parts are being renamed; it records which had a live one before;
//   committed  every new part is live; what lies aside is the old installation, to remove.
// A restore cut short at any moment is settled at the next start from the journal: committed,
// the old parts go; otherwise every part is put back to its old bytes and its new one removed.
// The journal is written before the first temporary and removed after the last, so the
// settlement also removes every temporary the restore can leave.
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tallowmark::restorejournal {

enum class Stage { staging, swapping, committed };

struct Part {
  QString name; // "folder", "record", "settings" or "messaging"
  // The live file or folder existed when the swap began (known from swapping on).
  bool hadOld = false;
};

struct Intent {
  Stage stage = Stage::staging;
  QString id; // the identity restored
  std::vector<Part> parts;
  // The restored settings change the PIN or the lock: what the user is told once it stands.
  bool lockChanged = false;
};

// The live path of a part, from the installation's layout (identities, preference files).
QString livePath(const QString &id, const QString &part);

// Writes the journal atomically and durably. Throws platform::IoError.
void write(const Intent &intent);
void remove();

// Renames, part by part in the journal's order, the live one aside (when there was one) and the
// new one into its place, calling step after each rename ("aside", "swapped"). Throws
// platform::IoError part way; rollBack then puts everything back.
void swapAll(const Intent &intent, const std::function<void(const QString &step)> &step);

// Every part back to its old bytes, new ones removed; safe to run again after it was cut short.
void rollBack(const Intent &intent);
// What a committed restore leaves to remove, its paths resolved on the caller's thread: the
// old parts aside, any new one left over, and the journal itself.
struct Leftovers {
  std::vector<QString> trees;
  QString journal;
};
Leftovers leftovers(const Intent &committed);
// Removes the trees, then the journal. Needs nothing else of the application, so it can run on
// a worker. Throws platform::IoError; the journal then stays, and the next start finishes it.
void removeLeftovers(const Leftovers &leftovers);

// The journal of a restore the last run did not finish, settled: restored when the restore
// stands (it had committed), else the installation was put back. None when there was no
// journal. Throws platform::IoError when the files cannot be moved; the journal then stays for
// the next start.
struct Settled {
  bool restored = false;
  bool lockChanged = false;
};
std::optional<Settled> settle();

// The mark of a restore under way, written before it reads the backup and removed when it ends
// either way ("restore.journal.start" beside the journal). Found at a start without a journal,
// it is a restore cut short before it changed anything. So the mark never outlives a journal
// of its restore: a journal is removed only once the mark is gone (settle, remove), and a
// restore whose mark stays keeps its committed journal for the next start to settle.
void markStarted();
// Whether the mark is gone; a failure to remove it is logged.
bool clearStarted();
// Whether the mark was there; it is removed.
bool takeStarted();

// Test seam: removes the mark in place of the file system; none restores.
void setMarkRemovalForTesting(std::function<void(const QString &path)> remove);

} // namespace tallowmark::restorejournal
