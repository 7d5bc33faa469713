// The write phase of a restore, once the backup has been read and checked: the identity's new
// folder with its keys, the settings, the chats (the owner's from the backup, everybody else's
// as stored) and the list with the identity's record are written beside the live ones, then
// swapped in together under the restore's journal (RestoreJournal). A failure on the way puts
// every part back.
#pragma once

#include "BackupFormat.h"
#include "BackupService.h"
#include "ChatIndex.h"

#include <QFuture>

#include <qcoro/qcorotask.h>

#include <memory>

namespace tallowmark::restorewriter {

// Throws BackupException ("Failed to write restored files: …", "Failed to import restored
// keys: …"); the identity's folder, the list and the stores are then as before, byte for byte.
// currentAhead: the stored chats as read and indexed on a worker before the write phase; used
// only when they are still the text on disk once the store is flushed.
QCoro::Task<RestoreOutcome> write(const BackupService &service, backupformat::Payload payload,
                                  QFuture<std::shared_ptr<const IndexedChats>> currentAhead);

} // namespace tallowmark::restorewriter
