// The store's queries: the messages of a thread and their rows, the contacts and group chats of
// an identity in order of their latest activity, and the unread counts and last-read times.
#include "MessagingStore.h"

#include "MessageLog.h"
#include "MessagingRecords.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tallowmark {

// An owner and threadKey with no thread in the log give an empty list, not an error. The rows
// follow the order of the thread's positions, so an index in this list is the row that messageAt,
// rowOf and firstUnreadRow mean.
QList<MessageRecord> MessagingStore::messagesWith(const QString &ownerId, const QString &threadKey) const {
  QList<MessageRecord> out;
  // One key from lastReadKey names both the thread in the log and its entry in m_lastRead. A
  // different key form here would find no thread.
  if (const MessageLog::Thread *t = m_log.thread(lastReadKey(ownerId, threadKey))) {
    out.reserve(static_cast<qsizetype>(t->positions.size()));
    for (quint32 pos : t->positions)
      out.append(m_log.record(pos));
  }
  return out;
}

// Reads the records one at a time instead of building a list, so a caller can walk a long thread
// or resume at a known row. The visitor runs while t points into the log, so it must not change
// the store's messages.
void MessagingStore::forEachMessageWith(const QString &ownerId, const QString &threadKey,
                                        const std::function<void(const MessageRecord &)> &visit,
                                        int from) const {
  const MessageLog::Thread *t = m_log.thread(lastReadKey(ownerId, threadKey));
  if (!t)
    return;
  // The clamp comes before the cast: -1 as a size_t would be a huge row and nothing would be
  // visited.
  for (size_t row = size_t(std::max(from, 0)); row < t->positions.size(); ++row)
    visit(m_log.record(t->positions[row]));
}

int MessagingStore::messageCount(const QString &ownerId, const QString &threadKey) const {
  const MessageLog::Thread *t = m_log.thread(lastReadKey(ownerId, threadKey));
  return t ? int(t->positions.size()) : 0;
}

// Only for a row from 0 to messageCount() - 1, which also means that the thread exists.
MessageRecord MessagingStore::messageAt(const QString &ownerId, const QString &threadKey, int row) const {
  return m_log.record(m_log.thread(lastReadKey(ownerId, threadKey))->positions.at(size_t(row)));
}

int MessagingStore::incomingWith(const QString &ownerId, const QString &threadKey) const {
  return m_log.incoming(lastReadKey(ownerId, threadKey));
}

// Rows from (included) to to (excluded), cut to what the thread has. In a thread of 10, -3 to 4
// gives rows 0 to 3, and 8 to 20 gives rows 8 and 9.
QList<MessageRecord> MessagingStore::messagesWith(const QString &ownerId, const QString &threadKey, int from,
                                                  int to) const {
  QList<MessageRecord> out;
  const MessageLog::Thread *t = m_log.thread(lastReadKey(ownerId, threadKey));
  if (!t)
    return out;
  const size_t begin = size_t(std::max(from, 0));
  const size_t end = std::min(size_t(std::max(to, 0)), t->positions.size());
  // Besides empty and reversed ranges, this keeps the unsigned end - begin below from wrapping
  // round.
  if (begin >= end)
    return out;
  out.reserve(qsizetype(end - begin));
  for (size_t row = begin; row < end; ++row)
    out.append(m_log.record(t->positions[row]));
  return out;
}

// Counts the messages not marked mine that come strictly after row. A row of -1 or less counts the
// whole thread; the last row or beyond gives 0.
int MessagingStore::incomingAfter(const QString &ownerId, const QString &threadKey, int row) const {
  const QString key = lastReadKey(ownerId, threadKey);
  const MessageLog::Thread *t = m_log.thread(key);
  if (!t)
    return 0;
  const int count = int(t->positions.size());
  const int first = std::max(row + 1, 0);
  if (first >= count)
    return 0;
  auto theirs = [&](int from, int to) {
    int n = 0;
    for (int r = from; r < to; ++r)
      n += !m_log.at(t->positions[size_t(r)]).is(MessageLog::Stored::mine);
    return n;
  };
  // The kept count of the whole thread leaves the shorter side to read.
  if (first > count / 2)
    return theirs(first, count);
  // In a thread of 10, row 6 makes first 7, over half, so rows 7 to 9 are read directly. Row 2
  // makes first 3, so rows 0 to 2 are read and taken from the whole count. Both ways agree only
  // while the log's incoming count means exactly the messages without the mine flag.
  return m_log.incoming(key) - theirs(0, first);
}

int MessagingStore::lastIncomingRow(const QString &ownerId, const QString &threadKey) const {
  const MessageLog::Thread *t = m_log.thread(lastReadKey(ownerId, threadKey));
  if (!t)
    return -1;
  // A signed row lets the loop end at -1. The walk costs only as many steps as there are own
  // messages after the last incoming one.
  for (int row = int(t->positions.size()) - 1; row >= 0; --row)
    if (!m_log.at(t->positions[size_t(row)]).is(MessageLog::Stored::mine))
      return row;
  return -1;
}

// Gives the row of the first unread message from someone else, or -1 when there is none.
int MessagingStore::firstUnreadRow(const QString &ownerId, const QString &threadKey) const {
  const QString key = lastReadKey(ownerId, threadKey);
  const MessageLog::Thread *t = m_log.thread(key);
  if (!t)
    return -1;
  const auto &positions = t->positions;
  auto it = positions.begin();
  // Rows are in time order: the unread ones are after the last-read time.
  const auto lr = m_lastRead.constFind(key);
  // Without a last-read time the scan starts at row 0. With one, upper_bound also passes messages
  // of exactly that time, which count as read: for times 10, 20, 20, 30 and a last read of 20 it
  // starts at row 3. The binary search depends on the positions staying sorted by time.
  if (lr != m_lastRead.constEnd())
    it = std::upper_bound(positions.begin(), positions.end(), *lr,
                          [this](const LocalTime &time, quint32 p) { return time < m_log.at(p).time; });
  for (; it != positions.end(); ++it) {
    const MessageLog::Stored &m = m_log.at(*it);
    // Forwarded messages never start the unread part, though incomingAfter and lastIncomingRow do
    // count them.
    if (!m.is(MessageLog::Stored::mine) && !m.is(MessageLog::Stored::forwarded))
      return int(it - positions.begin());
  }
  return -1;
}

std::optional<MessageRecord> MessagingStore::lastMessageWith(const QString &ownerId,
                                                             const QString &threadKey) const {
  const MessageLog::Thread *t = m_log.thread(lastReadKey(ownerId, threadKey));
  if (!t || t->positions.empty())
    return std::nullopt;
  // Of equal times the one that came last is last.
  return m_log.record(t->positions.back());
}

// vladHex is compared exactly, case included, so the caller brings it to the stored form first, as
// AddContactPage::submit does by trimming and lower-casing.
std::optional<Contact> MessagingStore::contact(const QString &ownerId, const QString &vladHex) const {
  for (const Contact &c : m_contacts)
    if (c.ownerId == ownerId && c.vladHex == vladHex)
      return c;
  return std::nullopt;
}

// Each contact's newest time is looked up once, before the sort, rather than in every comparison.
// The stable sort leaves contacts with equal times in their stored order, so the list doesn't jump
// between calls.
QList<Contact> MessagingStore::contacts(const QString &ownerId) const {
  std::vector<std::pair<qint64, Contact>> found;
  for (const Contact &c : m_contacts)
    if (c.ownerId == ownerId)
      found.emplace_back(m_log.newestIn(lastReadKey(ownerId, c.vladHex)), c);
  std::stable_sort(found.begin(), found.end(),
                   [](const auto &a, const auto &b) { return a.first > b.first; });
  QList<Contact> out;
  out.reserve(static_cast<qsizetype>(found.size()));
  for (auto &f : found)
    out.append(std::move(f.second));
  return out;
}

// Filters the sorted list, so the order by latest activity carries over.
QList<Contact> MessagingStore::chatContacts(const QString &ownerId) const {
  QList<Contact> out;
  for (const Contact &c : contacts(ownerId))
    if (c.inChatList)
      out.append(c);
  return out;
}

// Orders groups by the later of their creation and their newest message, so a new group without
// messages still takes its place by age. A group created at 500 whose newest message is from 300
// sorts as 500.
QList<GroupChat> MessagingStore::groups(const QString &ownerId) const {
  std::vector<std::pair<qint64, GroupChat>> found;
  for (const GroupChat &g : m_groups) {
    if (g.ownerId != ownerId)
      continue;
    const MessageLog::Thread *t = m_log.thread(lastReadKey(ownerId, groupThreadKey(g.groupId)));
    qint64 activity = g.createdAt.instantMicros();
    if (t && t->hasNewest && t->newest > activity)
      activity = t->newest;
    found.emplace_back(activity, g);
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto &a, const auto &b) { return a.first > b.first; });
  QList<GroupChat> out;
  out.reserve(static_cast<qsizetype>(found.size()));
  for (auto &f : found)
    out.append(std::move(f.second));
  return out;
}

// The owner is part of the match: the same groupId under another identity is not returned.
std::optional<GroupChat> MessagingStore::group(const QString &ownerId, const QString &groupId) const {
  for (const GroupChat &g : m_groups)
    if (g.ownerId == ownerId && g.groupId == groupId)
      return g;
  return std::nullopt;
}

int MessagingStore::unreadWith(const QString &ownerId, const QString &threadKey) const {
  return m_log.unread(lastReadKey(ownerId, threadKey), m_lastRead);
}

// Adds up the threads of the identity's contacts and groups, so a thread whose peer is neither
// adds nothing. Contacts outside the chat list still count, as inChatList is not looked at.
int MessagingStore::totalUnread(const QString &ownerId) const {
  int total = 0;
  for (const Contact &c : m_contacts)
    if (c.ownerId == ownerId)
      total += unreadWith(ownerId, c.vladHex);
  for (const GroupChat &g : m_groups)
    if (g.ownerId == ownerId)
      total += unreadWith(ownerId, groupThreadKey(g.groupId));
  return total;
}

// No value means that no time is kept for the thread, which firstUnreadRow treats as nothing read
// yet.
std::optional<LocalTime> MessagingStore::lastRead(const QString &ownerId, const QString &threadKey) const {
  const auto it = m_lastRead.constFind(lastReadKey(ownerId, threadKey));
  if (it == m_lastRead.constEnd())
    return std::nullopt;
  return *it;
}

} // namespace tallowmark
