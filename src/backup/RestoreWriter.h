// The write phase of a restore, once the backup has been read and checked: the identity's new
// folder is staged beside the live one with its keys, swapped in, the settings and the owner's
// chats written, the identity record put in the list, and only then the old folder removed.
// A failure on the way undoes every step taken, in the reverse order.
#pragma once

#include "BackupFormat.h"
#include "BackupService.h"
#include "ChatIndex.h"

#include <QFuture>

#include <qcoro/qcorotask.h>

#include <memory>

namespace tallowmark::restorewriter {

// Throws BackupException ("Failed to write restored files: …", "Failed to import restored
// keys: …"); the identity's folder, its record and the stores are then as before.
// currentAhead: the stored chats as read and indexed on a worker before the write phase; used
// only when they are still the text on disk once the store is flushed.
QCoro::Task<RestoreOutcome> write(const BackupService &service, backupformat::Payload payload,
                                  QFuture<std::shared_ptr<const IndexedChats>> currentAhead);

} // namespace tallowmark::restorewriter
