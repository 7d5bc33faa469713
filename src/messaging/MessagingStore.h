// The single local store of chat: contacts, one-to-one and group messages, group chats and the
// last-read time of each thread, for every identity of the installation.
#pragma once

#include "MessageLog.h"
#include "MessagingChanges.h"
#include "MessagingRecords.h"

#include <QFuture>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowmark {

namespace json {
class PullReader;
}

class MessagingStore : public QObject {
  Q_OBJECT
public:
  static MessagingStore &instance();
  static constexpr const char *kStorageKey = "tm_messaging_v1";

  // Replaces the whole content with the stored text and notifies. Writes still pending from
  // before are dropped first, since the stored text is now what counts.
  QCoro::Task<void> load();
  // load() with the stored text handed over instead of read back from its file: the bytes the
  // caller has just written there (a restore holds the chats it wrote). The same content, the
  // same notification. storedText lies in `bytes`, which the store keeps from then on: its
  // records point into the text.
  QCoro::Task<void> load(QByteArray bytes, std::string_view storedText);
  // What load(bytes, storedText) reads from the text, read on a worker without touching the
  // store: a restore reads the chats it writes while their files are written and synced, and
  // hands them over once they are the text on disk. Dropped unused, it changes nothing.
  class TextRead;
  static QFuture<std::shared_ptr<TextRead>> readAhead(QByteArray bytes, std::string_view storedText);
  // load(bytes, storedText) of the text read ahead; each read is loaded at most once.
  QCoro::Task<void> load(std::shared_ptr<TextRead> read);
  // Whether the stored text was read: until then every query answers empty, which the screens
  // must not show as an empty store.
  bool loaded() const { return m_loaded; }
  // Runs the action with saving and notifying deferred to the end of the outermost batch; an
  // error of the action is passed on after the deferred work.
  QCoro::Task<void> batch(std::function<QCoro::Task<void>()> action);

  QList<MessageRecord> messagesWith(const QString &ownerId, const QString &threadKey) const;
  // The messages of messagesWith from the row `from` on, in its order, handed to the visitor
  // one by one without a list of them. The store must not be changed from inside the visitor.
  void forEachMessageWith(const QString &ownerId, const QString &threadKey,
                          const std::function<void(const MessageRecord &)> &visit, int from = 0) const;
  // The thread's length, and one of its rows (0 ≤ row < messageCount).
  int messageCount(const QString &ownerId, const QString &threadKey) const;
  MessageRecord messageAt(const QString &ownerId, const QString &threadKey, int row) const;
  // The rows from ≤ row < to of the thread (clamped to it), in its order: a screen reads what it
  // shows of a long thread, not the rest.
  QList<MessageRecord> messagesWith(const QString &ownerId, const QString &threadKey, int from, int to) const;
  // The thread's messages that are not mine.
  int incomingWith(const QString &ownerId, const QString &threadKey) const;
  // Of those, the ones after the row; and the row of the newest (-1: none).
  int incomingAfter(const QString &ownerId, const QString &threadKey, int row) const;
  int lastIncomingRow(const QString &ownerId, const QString &threadKey) const;
  // The row of the oldest message unreadWith counts; -1 when none is unread.
  int firstUnreadRow(const QString &ownerId, const QString &threadKey) const;
  // The last of messagesWith, found through the thread index without reading the thread.
  std::optional<MessageRecord> lastMessageWith(const QString &ownerId, const QString &threadKey) const;
  std::optional<Contact> contact(const QString &ownerId, const QString &vladHex) const;
  QList<Contact> contacts(const QString &ownerId) const;
  // Where a contact without messages stands among the conversations: when it was stored, or for
  // one stored before that was kept, when the store was read.
  LocalTime contactSince(const Contact &c) const { return c.addedAt.value_or(m_loadedAt); }
  QList<Contact> chatContacts(const QString &ownerId) const;
  QList<GroupChat> groups(const QString &ownerId) const;
  std::optional<GroupChat> group(const QString &ownerId, const QString &groupId) const;
  int unreadWith(const QString &ownerId, const QString &threadKey) const;
  int totalUnread(const QString &ownerId) const;
  std::optional<LocalTime> lastRead(const QString &ownerId, const QString &threadKey) const;

  // A message found by its words: its thread, the record, and where it stands in the store
  // (until the store drops messages).
  struct MessageHit {
    QString threadKey;
    MessageRecord record;
    quint32 position = 0;
  };
  // The owner's messages that hold every word of the query (each as the beginning of a word, case
  // ignored), newest first, at most `limit`. Found through the word index once it is built
  // (behind the load, announced by searchIndexBuilt); until then by reading the newest
  // kUnindexedSearch messages only.
  QList<MessageHit> searchMessages(const QString &ownerId, const QString &query, int limit) const;
  // The hit's row in its thread as messageAt counts them; -1 when it is no longer there.
  int rowOf(const QString &ownerId, const MessageHit &hit) const;
  bool searchIndexReady() const { return m_search != nullptr; }
  static constexpr size_t kUnindexedSearch = 20000;

  QCoro::Task<void> addMessage(MessageRecord record);
  QCoro::Task<void> addOrUpdateContact(const Contact &contact);
  QCoro::Task<void> setContactVerified(const QString &ownerId, const QString &vladHex, bool verified);
  QCoro::Task<void> restoreToChatList(const QString &ownerId, const QString &vladHex);
  // Also marks the contact as added: the user named and saved it.
  QCoro::Task<void> setContactNickname(const QString &ownerId, const QString &vladHex,
                                       const QString &nickname);
  QCoro::Task<void> markThreadRead(const QString &ownerId, const QString &threadKey);
  // The messages of the thread up to its row `row` were seen: they are read, the later ones
  // keep their state. The last row is markThreadRead; a last-read time never goes back.
  QCoro::Task<void> markReadThrough(const QString &ownerId, const QString &threadKey, int row);
  QCoro::Task<void> markMineRead(const QString &ownerId, const QString &peerVladHex);
  // My messages whose sends waited under these outbox ids settled: sent (no reason) or not sent
  // with the reason. Ids no message of the owner waits under are left alone.
  QCoro::Task<void> settleSends(const QString &ownerId,
                                const QHash<QString, std::optional<QString>> &outcomes);
  // Takes back my message waiting under this outbox id: its send was refused before anything
  // left. Nothing when no message of the owner waits under it.
  QCoro::Task<void> withdrawSend(const QString &ownerId, const QString &pendingId);
  // The outbox ids of the owner's messages still waiting for a storing node.
  QStringList pendingSends(const QString &ownerId) const;
  QCoro::Task<void> putGroup(const GroupChat &group);
  QCoro::Task<void> removeFromChatList(const QString &ownerId, const QString &vladHex);
  QCoro::Task<void> removeGroup(const QString &ownerId, const QString &groupId);
  QCoro::Task<void> removeOwner(const QString &ownerId);

  // Delivery receipts of the native core (see Messaging): a receipt is written with the
  // messages of its drain, in the same journal line, and confirmed to the core afterwards.
  void addDeliveryReceipt(const QString &ownerId, const QString &receipt);
  // The owner's receipts not yet confirmed in this process, oldest first.
  QStringList deliveryReceipts(const QString &ownerId) const;
  // The core has the receipt. The core syncs a confirm's ids behind its answer, and answers a
  // confirm only once those of the confirms before it are on disk: so the receipts of the owner
  // confirmed before this one are left out of the next compaction, this one goes on until the
  // owner's next confirm (or the next start confirms it again).
  void deliveryConfirmed(const QString &ownerId, const QString &receipt);

  // Saving. A change is applied at once and written in the background by the storage engine: as
  // one line appended to the journal beside the stored text, or, when the journal has grown
  // past what a whole write rewrites (CompactionRule) and at flush, as a whole new text. A
  // failed write keeps the store unsaved and is tried again as a whole text; nothing handed over
  // is dropped.

  // Completes when everything changed so far is on disk; throws the error of a failed write,
  // and the read error while the store is read-only.
  QCoro::Task<void> saved();
  // Writes everything changed so far as a whole text (the journal compacted into it) and waits
  // for it (the application calls this at quit, and a backup before it reads or writes the
  // stored text itself). False when the write failed or the store is read-only.
  bool flush();
  bool hasUnsavedChanges() const;
  // The stored text of the current content.
  QString encode() const;
  std::string encodeUtf8() const;
  // When the stored text could not be read (an I/O error, not a malformed text) the store
  // starts empty and writes nothing, so the text on disk stays as it is; this names the error.
  QString readOnlyReason() const { return m_readOnlyReason; }

  // Called on the writer thread before each write with its size ("journal" for an append, "text" for a whole
  // text that carries changes, "compaction" for one that only folds the journal in); a throw
  // fails that write.
  void setWriteHookForTesting(std::function<void(const QString &what, size_t bytes)> hook);
  // Empty, not loaded, no write hook.
  void resetForTesting();

signals:
  // After every change, or once at the end of a batch: what changed.
  void changed(const tallowmark::MessagingChanges &changes);
  // The word index is built: a search made before may find more now.
  void searchIndexBuilt();

private:
  // The journal's lines written from the changes and replayed at load (MessagingJournalLines.h).
  class JournalLines;
  struct Receipt {
    QString ownerId, receipt;
    bool confirmed = false;
    bool durable = false; // a later confirm of its owner answered: the core has it on disk
  };

  MessagingStore();
  ~MessagingStore() override;

  void clearAll();
  QCoro::Task<void> loadStored(std::optional<std::string_view> given, std::shared_ptr<const void> owner,
                               std::shared_ptr<TextRead> read = {});
  QCoro::Task<void> dropOrphanOwners();
  // Rebuilds the content from a stored text; the records point into it, so a text that the
  // caller does not keep (no holder) is copied first.
  void readText(std::string_view text);
  void readText(std::string_view text, std::shared_ptr<const void> holder);
  // The content of a read text, or what could not be read of it.
  void take(TextRead &read);
  // Keeps only the messages of the threads for which keep is true; the word index follows.
  void dropThreads(const std::function<bool(const MessageLog::ThreadText &)> &keep);
  // Builds the word index of the messages on a worker and takes it once it has caught up.
  void startSearchIndex();
  void upsertContact(Contact c);
  void upsertGroup(const GroupChat &g);
  Contact *findContact(const QString &ownerId, const QString &vladHex);
  void contactChanged(const Contact &c);
  void groupChanged(const GroupChat &g);

  void changedSaveAndNotify();
  void save();
  void notify();
  void announce();
  void submit();
  // reason: "text" when it carries changes, "compaction" when it only folds the journal in.
  void submitWhole(const char *reason);
  void clearChanges();

  bool m_loaded = false;
  LocalTime m_loadedAt;
  MessageLog m_log;
  QList<Contact> m_contacts;
  QList<GroupChat> m_groups;
  QMap<QString, LocalTime> m_lastRead;
  std::vector<Receipt> m_receipts;
  int m_batchDepth = 0;
  bool m_dirty = false;
  MessagingChanges m_announce; // what the next notification tells
  QString m_readOnlyReason;

  // What changed since the last write was handed over, for the next journal line.
  size_t m_savedCount = 0; // messages before this position are in the last write
  QSet<quint32> m_changedPositions;
  QList<Contact> m_changedContacts;
  QList<GroupChat> m_changedGroups;
  QSet<QString> m_changedLastRead;
  std::vector<Receipt> m_newReceipts;
  std::unique_ptr<class StoreEngine> m_engine;
  // Null until built; a build started for an older content is dropped when it ends.
  std::shared_ptr<class MessageSearchIndex> m_search;
  quint64 m_searchGeneration = 0;
  bool m_searchBuilding = false;
};

} // namespace tallowmark

Q_DECLARE_METATYPE(tallowmark::Contact)
