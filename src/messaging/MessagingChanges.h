// What one notification of the chat store says changed, so a screen applies that and never reads
// and compares what it shows. A batch gathers its changes into one notification.
#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <algorithm>
#include <optional>

namespace tallowmark {

struct MessagingChanges {
  // Messages added to a thread. Rows are counted in the thread's order (oldest first): the
  // thread grew by `count`, and every row from `from` on is new or moved (a message older than
  // others goes in before them; a plain arrival has `from` at the old end).
  struct Appended {
    QString ownerId, threadKey;
    int from = 0;
    int count = 0;
  };
  // A message that changed in place (a read receipt): its row in the thread.
  struct Changed {
    QString ownerId, threadKey;
    int index = 0;
  };
  // A contact (owner, VLAD hex), a group (owner, group id) or a thread (owner, thread key).
  struct Key {
    QString ownerId, key;
    bool operator==(const Key &o) const { return ownerId == o.ownerId && key == o.key; }
  };

  QList<Appended> appended;
  QList<Changed> messages;
  QList<Key> contacts;
  QList<Key> groups;
  QList<Key> lastRead;
  // Threads whose messages were deleted.
  QList<Key> removed;
  // The whole content may have changed (read from disk, or an owner's data deleted).
  bool reloaded = false;

  bool isEmpty() const {
    return !reloaded && appended.isEmpty() && messages.isEmpty() && contacts.isEmpty() && groups.isEmpty() &&
           lastRead.isEmpty() && removed.isEmpty();
  }

  std::optional<Appended> appendedTo(const QString &ownerId, const QString &threadKey) const {
    for (const Appended &a : appended)
      if (a.ownerId == ownerId && a.threadKey == threadKey)
        return a;
    return std::nullopt;
  }
  QList<int> changedIn(const QString &ownerId, const QString &threadKey) const {
    QList<int> out;
    for (const Changed &c : messages)
      if (c.ownerId == ownerId && c.threadKey == threadKey)
        out.append(c.index);
    return out;
  }
  // Whether the thread must be read again whole.
  bool threadReset(const QString &ownerId, const QString &threadKey) const {
    return reloaded || removed.contains(Key{ownerId, threadKey});
  }
  bool contactChanged(const QString &ownerId, const QString &vladHex) const {
    return reloaded || contacts.contains(Key{ownerId, vladHex});
  }
  bool groupChanged(const QString &ownerId, const QString &groupId) const {
    return reloaded || groups.contains(Key{ownerId, groupId});
  }
  bool anyContactOf(const QString &ownerId) const { return reloaded || hasOwner(contacts, ownerId); }
  bool anyGroupOf(const QString &ownerId) const { return reloaded || hasOwner(groups, ownerId); }
  // Anything of the owner's (a thread, a contact, a group, a last-read time).
  bool touches(const QString &ownerId) const {
    if (reloaded || hasOwner(contacts, ownerId) || hasOwner(groups, ownerId) || hasOwner(lastRead, ownerId) ||
        hasOwner(removed, ownerId))
      return true;
    for (const Appended &a : appended)
      if (a.ownerId == ownerId)
        return true;
    for (const Changed &c : messages)
      if (c.ownerId == ownerId)
        return true;
    return false;
  }

  // Gathering, for the store.
  void addAppended(const QString &ownerId, const QString &threadKey, int index) {
    // A batch may add messages to many threads: they are found by key.
    const QString key = ownerId + QLatin1Char('|') + threadKey;
    const auto it = m_appendedAt.constFind(key);
    if (it != m_appendedAt.constEnd()) {
      Appended &a = appended[*it];
      a.from = std::min(a.from, index);
      ++a.count;
      return;
    }
    m_appendedAt.insert(key, appended.size());
    appended.append(Appended{ownerId, threadKey, index, 1});
  }
  void addChanged(const QString &ownerId, const QString &threadKey, int index) {
    for (const Changed &c : messages)
      if (c.index == index && c.ownerId == ownerId && c.threadKey == threadKey)
        return;
    messages.append(Changed{ownerId, threadKey, index});
  }
  static void addKey(QList<Key> &list, const QString &ownerId, const QString &key) {
    if (!list.contains(Key{ownerId, key}))
      list.append(Key{ownerId, key});
  }

private:
  QHash<QString, qsizetype> m_appendedAt;

  static bool hasOwner(const QList<Key> &list, const QString &ownerId) {
    for (const Key &k : list)
      if (k.ownerId == ownerId)
        return true;
    return false;
  }
};

} // namespace tallowmark
