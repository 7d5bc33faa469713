// The single local store of chat: contacts, one-to-one and group messages, group chats and the
// last-read time of each thread, for every identity of the installation.
#pragma once

#include "platform/Clock.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tallowmark {

// "group:" followed by the group id.
QString groupThreadKey(const QString &groupId);
// The short display id of a VLAD: the shortened SHA3-256 of its bytes, or the shortened text
// itself when it is not hex.
QString shortId(const QString &vladHex);
// The owner id, "|" and the thread key.
QString lastReadKey(const QString &ownerId, const QString &threadKey);

struct Contact {
  QString ownerId;
  QString vladHex;
  QString nickname;
  bool verified = false;
  bool inChatList = true;

  Contact copyWith(std::optional<QString> newNickname, std::optional<bool> newVerified = std::nullopt,
                   std::optional<bool> newInChatList = std::nullopt) const;
  // The trimmed nickname when it says more than the shortened VLAD, otherwise the short id.
  QString displayName() const;

  bool operator==(const Contact &) const = default;
};

struct MessageRecord {
  QString ownerId;
  QString peerVladHex; // the thread key
  QString body;
  bool mine = false;
  LocalTime time;
  bool verified = false;
  QString error;
  bool read = false;
  QString sender; // group messages only
  bool forwarded = false;

  bool operator==(const MessageRecord &) const = default;
};

struct GroupChat {
  QString ownerId;
  QString groupId;
  QString name;
  QString adminVladHex;
  QStringList members;
  LocalTime createdAt;
  bool left = false;
  bool adminVerified = true;

  bool isAdmin(const QString &vladHex) const { return vladHex == adminVladHex; }
  GroupChat copyWith(const QStringList &newMembers, std::optional<QString> newName = std::nullopt,
                     std::optional<QString> newAdmin = std::nullopt,
                     std::optional<bool> newLeft = std::nullopt,
                     std::optional<bool> newAdminVerified = std::nullopt) const;

  bool operator==(const GroupChat &) const = default;
};

class MessagingStore : public QObject {
  Q_OBJECT
public:
  static MessagingStore &instance();
  static constexpr const char *kStorageKey = "tm_messaging_v1";

  // Replaces the whole content with the stored text and notifies. Writes still pending from
  // before are dropped first, since the stored text is now what counts.
  QCoro::Task<void> load();
  // Runs the action with saving and notifying deferred to the end of the outermost batch; an
  // error of the action is passed on after the deferred work.
  QCoro::Task<void> batch(std::function<QCoro::Task<void>()> action);

  QList<MessageRecord> messagesWith(const QString &ownerId, const QString &threadKey) const;
  // The last of messagesWith, found through the thread index without reading the thread.
  std::optional<MessageRecord> lastMessageWith(const QString &ownerId, const QString &threadKey) const;
  std::optional<Contact> contact(const QString &ownerId, const QString &vladHex) const;
  QList<Contact> contacts(const QString &ownerId) const;
  QList<Contact> chatContacts(const QString &ownerId) const;
  QList<GroupChat> groups(const QString &ownerId) const;
  std::optional<GroupChat> group(const QString &ownerId, const QString &groupId) const;
  int unreadWith(const QString &ownerId, const QString &threadKey) const;
  int totalUnread(const QString &ownerId) const;
  std::optional<LocalTime> lastRead(const QString &ownerId, const QString &threadKey) const;

  QCoro::Task<void> addMessage(MessageRecord record);
  QCoro::Task<void> addOrUpdateContact(const Contact &contact);
  QCoro::Task<void> setContactVerified(const QString &ownerId, const QString &vladHex, bool verified);
  QCoro::Task<void> restoreToChatList(const QString &ownerId, const QString &vladHex);
  QCoro::Task<void> setContactNickname(const QString &ownerId, const QString &vladHex,
                                       const QString &nickname);
  QCoro::Task<void> markThreadRead(const QString &ownerId, const QString &threadKey);
  QCoro::Task<void> markMineRead(const QString &ownerId, const QString &peerVladHex);
  QCoro::Task<void> putGroup(const GroupChat &group);
  QCoro::Task<void> removeFromChatList(const QString &ownerId, const QString &vladHex);
  QCoro::Task<void> removeGroup(const QString &ownerId, const QString &groupId);
  QCoro::Task<void> removeOwner(const QString &ownerId);

  // Saving. A change returns once its text is handed to the store's writer thread, which
  // writes the newest full text, one write after another. A failed write keeps the store
  // unsaved and is tried again; nothing handed over is dropped.

  // Completes when everything changed so far is written; throws the error of a failed write.
  QCoro::Task<void> saved();
  // Writes everything changed so far and waits for it (the application calls this at quit,
  // and a backup restore before it writes the stored text itself). False when the write failed.
  bool flush();
  bool hasUnsavedChanges() const;
  // The stored text of the current content.
  QString encode() const;

  // Replaces the preference write (it runs on the writer thread; a throw is a failed write).
  void setWriterForTesting(std::function<void(const QString &key, const QString &text)> writer);
  // Empty, not loaded, no writer override.
  void resetForTesting();

signals:
  void changed();

private:
  struct Chunk;
  struct Snapshot;
  struct Thread;
  class Writer;
  struct SaveWaiter;

  MessagingStore();
  ~MessagingStore() override;

  void clearAll();
  QCoro::Task<void> dropOrphanOwners();
  void loadFromText(const QString &text);
  void appendRecord(MessageRecord &&record);
  MessageRecord &mutableAt(size_t pos);
  const MessageRecord &at(size_t pos) const;
  void rebuildIndex();
  void rebuildKeeping(const std::function<bool(const MessageRecord &)> &keep);
  Thread *thread(const QString &key);
  const Thread *thread(const QString &key) const;
  qint64 newestIn(const QString &key) const;
  void interned(QString &s);

  void changedSaveAndNotify();
  void save();
  void notify();
  void submit();
  void onWritten(quint64 gen, const QString &error);
  void resumeWaiters();

  bool m_loaded = false;
  std::vector<std::shared_ptr<Chunk>> m_chunks;
  size_t m_count = 0;
  QList<Contact> m_contacts;
  QList<GroupChat> m_groups;
  QMap<QString, LocalTime> m_lastRead;
  int m_batchDepth = 0;
  bool m_dirty = false;

  struct KeyHash {
    size_t operator()(const QString &s) const { return qHash(s); }
  };
  std::unordered_map<QString, std::unique_ptr<Thread>, KeyHash> m_threads; // by last-read key
  QSet<QString> m_intern;

  std::unique_ptr<Writer> m_writer;
  quint64 m_genRequested = 0; // the newest state handed to the writer
  quint64 m_genWritten = 0;   // the newest state known to be stored
  quint64 m_genHandled = 0;   // the newest write whose result was taken in
  QString m_lastError;
  QTimer m_retry;
  int m_retryDelayMs = 0;
  std::vector<SaveWaiter *> m_waiters;
};

} // namespace tallowmark

Q_DECLARE_METATYPE(tallowmark::Contact)
