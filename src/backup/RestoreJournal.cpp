/*
 * Makes the swap of several files and folders recoverable through a journal that holds the stage,
 * the identity and the parts. swapAll() moves the parts but does not write the stage, so a journal
 * saying "swapping" must be on disk before it runs: rollBack() takes "staging" to mean that
 * nothing live has moved. settle() reads a journal left behind, then clears up after a committed
 * restore or undoes any other. A separate mark beside the journal records that a restore was
 * started.
 */
#include "RestoreJournal.h"

#include "RestoreFolder.h"
#include "StoredBytes.h"

#include "base/json/JsonPullReader.h"
#include "base/json/JsonWriter.h"
#include "identity/IdentityController.h"
#include "messaging/MessagingStore.h"
#include "platform/AtomicFile.h"
#include "settings/SettingsController.h"

#include <QDebug>
#include <QFileInfo>

#include <array>
#include <functional>
#include <stdexcept>

namespace tallowmark::restorejournal {

namespace {

const QString kTmpSuffix = QStringLiteral(".tmp");

QString journalPath() {
  return IdentityController::instance().baseDir().value_or(QString()) + QStringLiteral("/restore.journal");
}

QString startedPath() {
  return journalPath() + QStringLiteral(".start");
}

// Holds the replacement set by setMarkRemovalForTesting; while it is empty, removeMark() deletes
// the file itself.
std::function<void(const QString &)> &markRemoval() {
  static std::function<void(const QString &)> remove;
  return remove;
}

void removeMark() {
  if (!IdentityController::instance().baseDir())
    return;
  if (const auto &remove = markRemoval())
    remove(startedPath());
  else
    platform::removeFileDurably(startedPath());
}

// Both write() and read() take the names from here, so a journal's stage reads back as it was
// written.
const char *stageName(Stage s) {
  switch (s) {
  case Stage::swapping:
    return "swapping";
  case Stage::committed:
    return "committed";
  case Stage::staging:
    break;
  }
  return "staging";
}

// Counts a dangling link as present, which QFileInfo::exists alone would not.
bool exists(const QString &path) {
  const QFileInfo info(path);
  return info.exists() || info.isSymLink();
}

// The new one of a part, with what an atomic write of it leaves when cut short.
std::array<QString, 2> stagedTrees(const QString &live) {
  const QString staged = restorefolder::stagingPath(live);
  return {staged + kTmpSuffix, staged};
}

void removeStaged(const QString &live) {
  for (const QString &tree : stagedTrees(live))
    restorefolder::removeTree(tree);
}

// The journal goes last: after a cut between the two removals it is still there for settle() to
// find.
void removeJournal(const QString &journal) {
  platform::removeFileDurably(journal + kTmpSuffix);
  platform::removeFileDurably(journal);
}

Intent read(const std::string &text) {
  Intent intent;
  bool stageSeen = false;
  json::PullReader r(text);
  r.eachMember([&](std::string_view key) {
    if (key == "stage") {
      const QString s = r.text();
      for (Stage st : {Stage::staging, Stage::swapping, Stage::committed})
        if (s == QLatin1String(stageName(st))) {
          intent.stage = st;
          stageSeen = true;
        }
    } else if (key == "id") {
      intent.id = r.text();
    } else if (key == "parts") {
      r.eachElement([&] {
        Part part;
        r.eachMember([&](std::string_view k) {
          if (k == "name")
            part.name = r.text();
          else if (k == "hadOld")
            part.hadOld = r.boolean();
          else
            r.skipValue();
        });
        intent.parts.push_back(part);
      });
    } else if (key == "lockChanged") {
      intent.lockChanged = r.boolean();
    } else {
      r.skipValue();
    }
  });
  // The id leads to a folder that is later renamed or deleted, so a bad one is refused before any
  // path is used. An unknown stage name leaves stageSeen false and is refused as well.
  if (!r.atEnd() || !stageSeen || !IdentityController::isValidId(intent.id))
    throw std::runtime_error("not a restore journal");
  // Checked for every part up front, so that an unknown name cannot stop a rollback halfway
  // through.
  for (const Part &part : intent.parts)
    livePath(intent.id, part.name); // throws for a part this program does not write
  return intent;
}

} // namespace

// These names are stored in journals. If one were renamed here, settle() would discard a journal
// still holding the old name instead of acting on it.
QString livePath(const QString &id, const QString &part) {
  IdentityController &ids = IdentityController::instance();
  if (part == QStringLiteral("folder"))
    return ids.dirForId(id);
  if (part == QStringLiteral("record"))
    return ids.listPath();
  if (part == QStringLiteral("settings"))
    return storedbytes::pathOf(SettingsController::kStorageKey);
  if (part == QStringLiteral("messaging"))
    return storedbytes::pathOf(MessagingStore::kStorageKey);
  throw std::invalid_argument("no restore part \"" + part.toStdString() + "\"");
}

void write(const Intent &intent) {
  std::string text;
  {
    // The writer adds the closing brace when it is destroyed, so the text is complete only after
    // this block. The inner writer likewise closes each part before the next comma.
    json::ObjectWriter o(text);
    json::appendString(o.key("stage"), QString::fromLatin1(stageName(intent.stage)));
    o.text("id", intent.id);
    std::string &parts = o.key("parts");
    parts += '[';
    for (size_t i = 0; i < intent.parts.size(); ++i) {
      if (i)
        parts += ',';
      json::ObjectWriter p(parts);
      p.text("name", intent.parts[i].name);
      p.flag("hadOld", intent.parts[i].hadOld);
    }
    parts += ']';
    if (intent.lockChanged)
      o.flag("lockChanged", true);
  }
  platform::writeFileAtomically(journalPath(), QByteArray::fromStdString(text));
}

void remove() {
  // The mark goes before the journal: if its removal throws, the journal remains and settle() can
  // run again.
  removeMark();
  removeJournal(journalPath());
}

// step is called after each finished rename: "aside" then "swapped" for a part that had an old
// one, "swapped" alone for a new part. An exception from it stops the swap at that point.
void swapAll(const Intent &intent, const std::function<void(const QString &)> &step) {
  for (const Part &part : intent.parts) {
    const QString live = livePath(intent.id, part.name);
    if (part.hadOld) {
      // The live name has to be free before the staged one takes it: rename(2) refuses a folder
      // that is not empty and would overwrite a file, losing the old one.
      restorefolder::renameDurably(live, restorefolder::asidePath(live));
      step(QStringLiteral("aside"));
    }
    restorefolder::renameDurably(restorefolder::stagingPath(live), live);
    step(QStringLiteral("swapped"));
  }
}

// Decides from what exists on disk, so it can run again after a cut. With live and aside present,
// live goes back to staged, staged is deleted and aside becomes live. If cut after the first of
// these moves, the next run finds staged and aside, skips that move and does the rest. A part with
// an old one but nothing staged or aside is already back and stays untouched.
void rollBack(const Intent &intent) {
  // The reverse order: the list names the folder again only once the folder is back.
  for (auto it = intent.parts.rbegin(); it != intent.parts.rend(); ++it) {
    const QString live = livePath(intent.id, it->name);
    const QString staged = restorefolder::stagingPath(live);
    const QString aside = restorefolder::asidePath(live);
    if (intent.stage == Stage::staging) {
      // Nothing live has moved.
      removeStaged(live);
      continue;
    }
    // A new one still under its staged name was never swapped in. Otherwise the live one is the
    // new one when the old one lies aside, or when there was none; it goes back under the
    // staged name first, so that a cut here still finds the old one aside.
    if (!exists(staged) && exists(live) && (exists(aside) || !it->hadOld))
      restorefolder::renameDurably(live, staged);
    removeStaged(live);
    if (exists(aside))
      restorefolder::renameDurably(aside, live);
  }
}

// Only works out paths and deletes nothing: three trees for each part, so two parts give six.
Leftovers leftovers(const Intent &committed) {
  Leftovers out;
  for (const Part &part : committed.parts) {
    const QString live = livePath(committed.id, part.name);
    out.trees.push_back(restorefolder::asidePath(live));
    for (const QString &tree : stagedTrees(live))
      out.trees.push_back(tree);
  }
  out.journal = journalPath();
  return out;
}

void removeLeftovers(const Leftovers &leftovers) {
  for (const QString &tree : leftovers.trees)
    restorefolder::removeTree(tree);
  // Last, because without the journal nothing would name the trees still to be deleted.
  removeJournal(leftovers.journal);
}

std::optional<Settled> settle() {
  const QString path = journalPath();
  // Without a journal there is nothing to settle; at most a write of one was cut short before its
  // rename.
  if (!exists(path)) {
    platform::removeFileDurably(path + kTmpSuffix);
    return std::nullopt;
  }
  Intent intent;
  try {
    intent = read(platform::readFileBytes(path).toStdString());
  } catch (const platform::IoError &) {
    // A failed read says nothing about the content, so the journal stays for another try.
    throw;
  } catch (const std::exception &e) {
    // Written whole or not at all, so this is not ours to act on.
    qDebug().noquote() << "Backup: ignoring an unreadable restore journal:" << e.what();
    removeJournal(path);
    return std::nullopt;
  }
  const bool restored = intent.stage == Stage::committed;
  if (restored) {
    qDebug().noquote() << "Backup: completing a restore that had committed";
    const Leftovers left = leftovers(intent);
    for (const QString &tree : left.trees)
      restorefolder::removeTree(tree);
    // Trees, mark, journal, in that order: a failure at any step leaves the journal, and the next
    // settle() repeats the work.
    removeMark();
    removeJournal(left.journal);
  } else {
    qDebug().noquote() << "Backup: undoing a restore that was cut short";
    rollBack(intent);
    remove();
  }
  // A lock change is reported only for a committed restore; after an undo it is false whatever the
  // journal said.
  return Settled{restored, restored && intent.lockChanged};
}

void markStarted() {
  if (!IdentityController::instance().baseDir())
    return;
  platform::writeFileAtomically(startedPath(), QByteArray("restoring\n"));
}

// Failure is logged and returned as false, where takeStarted() lets the exception through.
bool clearStarted() {
  try {
    removeMark();
    return true;
  } catch (const std::exception &e) {
    qDebug().noquote() << "Backup: cannot remove the mark of a restore:" << e.what();
    return false;
  }
}

// Removes the mark it reports, so a second call returns false until markStarted() runs again.
bool takeStarted() {
  if (!IdentityController::instance().baseDir() || !exists(startedPath()))
    return false;
  removeMark();
  return true;
}

void setMarkRemovalForTesting(std::function<void(const QString &path)> remove) {
  markRemoval() = std::move(remove);
}

} // namespace tallowmark::restorejournal
