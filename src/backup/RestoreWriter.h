// The write phase of a restore, once the backup has been read and checked: the identity's new
// folder with its keys, the settings, the chats (the owner's from the backup, everybody else's
// as stored) and the list with the identity's record are written beside the live ones, then
// swapped in together under the restore's journal (RestoreJournal). A failure on the way puts
// every part back.
#pragma once

#include "BackupFormat.h"
#include "BackupService.h"
#include "ChatIndex.h"
#include "RestoreJournal.h"

#include <QFuture>

#include <qcoro/qcorotask.h>

#include <memory>

namespace tallowmark::restorewriter {

struct Written {
  RestoreOutcome outcome;
  // The committed journal, naming what the restore replaced: cleanUp removes it.
  restorejournal::Intent committed;
};

// The restore committed and taken in by the running application; what it replaced is still
// on disk. Throws BackupException ("Failed to write restored files: …", "Failed to import
// restored keys: …"); the identity's folder, the list and the stores are then as before, byte
// for byte. currentAhead: the stored chats as read and indexed on a worker before the write
// phase; used only when they are still the text on disk once the store is flushed.
QCoro::Task<Written> write(const BackupService &service, backupformat::Payload payload,
                           QFuture<std::shared_ptr<const IndexedChats>> currentAhead);

// Removes, on a worker, what a committed restore replaced, then its journal. A failure, or a
// cut before the end, is left for the next start, which finishes it from the journal.
QFuture<void> cleanUp(const restorejournal::Intent &committed);

} // namespace tallowmark::restorewriter
