// MessagingStore: the store itself, its changes and delivery receipts, and the hand-off of changes
// to be saved. Its queries are in MessagingStoreQueries.cpp, loading and saving in
// MessagingStoreLoadSave.cpp, the search in MessagingStoreSearch.cpp.
#include "MessagingStore.h"

#include "MessageSearchIndex.h"

#include "base/StoredText.h"
#include "base/TextHelpers.h"
#include "base/json/JsonPullReader.h"
#include "base/json/JsonWriter.h"
#include "base/store/StoreEngine.h"
#include "base/store/StoreError.h"
#include "identity/IdentityController.h"

#include "platform/AtomicFile.h"
#include "platform/Preferences.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QSet>

#include <algorithm>
#include <stdexcept>

namespace tallowmark {

// ---- the store

MessagingStore &MessagingStore::instance() {
  // Never deleted, so the destructor does not run at exit and the last save depends on the quit
  // signal connected in the constructor.
  static MessagingStore *s = new MessagingStore;
  return *s;
}

MessagingStore::MessagingStore() : m_engine(std::make_unique<StoreEngine>(MessageLog::kChunk, this)) {
  m_engine->setRetry([this] {
    // An open batch writes at its end, also when it changes nothing itself.
    if (m_batchDepth > 0)
      m_dirty = true;
    else
      submit();
  });
  // The store has to be asked for first after the application object exists; otherwise this
  // connection is not made and quitting does not flush.
  if (QCoreApplication *app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, [this] {
      // Too late for a bar; the log names what this run leaves unsaved.
      if (!flush())
        qWarning().noquote() << "MessagingStore: changes of this run are not saved:"
                             << (m_readOnlyReason.isEmpty() ? m_engine->lastError() : m_readOnlyReason);
    });
}

MessagingStore::~MessagingStore() = default;

// clearChanges comes last because it takes the saved count from the log, which must be empty by
// then.
void MessagingStore::clearAll() {
  m_search.reset();
  m_searchBuilding = false;
  ++m_searchGeneration;
  m_log.clear();
  m_contacts.clear();
  m_groups.clear();
  m_lastRead.clear();
  m_receipts.clear();
  clearChanges();
}

// Declares all present content handed over: the next journal line starts with the next message
// added. Called too early, it would make the store forget changes that no write has been given.
void MessagingStore::clearChanges() {
  m_savedCount = m_log.size();
  m_changedPositions.clear();
  m_changedContacts.clear();
  m_changedGroups.clear();
  m_changedLastRead.clear();
  m_newReceipts.clear();
}

// The pointer reaches into m_contacts, so it is good only until a contact is added or removed.
Contact *MessagingStore::findContact(const QString &ownerId, const QString &vladHex) {
  for (Contact &c : m_contacts)
    if (c.ownerId == ownerId && c.vladHex == vladHex)
      return &c;
  return nullptr;
}

// Replaces the whole contact and neither records nor announces a change, which suits the replay of
// stored lines. A change made while running goes through addOrUpdateContact, which merges and
// announces.
void MessagingStore::upsertContact(Contact c) {
  if (Contact *existing = findContact(c.ownerId, c.vladHex)) {
    *existing = std::move(c);
    return;
  }
  m_log.intern(c.ownerId);
  m_contacts.append(std::move(c));
}

void MessagingStore::upsertGroup(const GroupChat &g) {
  for (GroupChat &existing : m_groups)
    if (existing.ownerId == g.ownerId && existing.groupId == g.groupId) {
      existing = g;
      return;
    }
  m_groups.append(g);
}

// A record changed twice keeps its first place, so a replay appends new records in the order
// they were made.
void MessagingStore::contactChanged(const Contact &c) {
  // Two things are kept: the key, for the listeners, and a copy of the contact, for the next
  // journal line. As it is a copy, every later change to the contact has to come through here
  // again.
  MessagingChanges::addKey(m_announce.contacts, c.ownerId, c.vladHex);
  for (Contact &o : m_changedContacts)
    if (o.ownerId == c.ownerId && o.vladHex == c.vladHex) {
      o = c;
      return;
    }
  m_changedContacts.append(c);
}

void MessagingStore::groupChanged(const GroupChat &g) {
  MessagingChanges::addKey(m_announce.groups, g.ownerId, g.groupId);
  for (GroupChat &o : m_changedGroups)
    if (o.ownerId == g.ownerId && o.groupId == g.groupId) {
      o = g;
      return;
    }
  m_changedGroups.append(g);
}

// Holds back writing and announcing until the outermost batch ends: with one batch inside another
// the depth goes 1, 2, 1, 0, and only 0 lets the changes out. The depth belongs to the store, so
// changes that other code makes while the action is suspended join the batch too.
QCoro::Task<void> MessagingStore::batch(std::function<QCoro::Task<void>()> action) {
  ++m_batchDepth;
  std::exception_ptr failure;
  try {
    QCoro::Task<void> running = action();
    co_await running;
  } catch (...) {
    // Kept for later, so that the depth is lowered and what the action changed before it failed is
    // still written and announced. A failed batch undoes nothing.
    failure = std::current_exception();
  }
  --m_batchDepth;
  if (m_batchDepth == 0 && m_dirty) {
    // Cleared before announcing, so a mark set by a batch that a listener opens in the meantime is
    // not wiped.
    m_dirty = false;
    submit();
    announce();
  }
  if (failure)
    std::rethrow_exception(failure);
}

// ---- changes

QCoro::Task<void> MessagingStore::addMessage(MessageRecord record) {
  const QString ownerId = record.ownerId, threadKey = record.peerVladHex;
  const QString key = lastReadKey(ownerId, threadKey);
  // My own and forwarded messages do not count as unread; markThreadRead counts by the same rule.
  const bool counts = !record.mine && !record.forwarded;
  const LocalTime time = record.time;
  // The row is the place in the thread, which can be in the middle for a message with an older
  // time. The position in the log is the last one, size() - 1, and that is what the search index
  // gets.
  const int row = m_log.append(record);
  if (m_search)
    m_search->add(m_log.at(m_log.size() - 1), quint32(m_log.size() - 1));
  // A count below 0 means "not counted yet" and is left alone: adding one to -1 would give 0 and
  // pass for a thread with nothing unread.
  if (const MessageLog::Thread *t = m_log.thread(key); t && t->unread >= 0 && counts) {
    const auto lr = m_lastRead.constFind(key);
    // Without a last-read time the whole thread counts as unread.
    if (lr == m_lastRead.constEnd() || time > *lr)
      ++t->unread;
  }
  m_announce.addAppended(ownerId, threadKey, row);
  changedSaveAndNotify();
  co_return;
}

QCoro::Task<void> MessagingStore::addOrUpdateContact(const Contact &contact) {
  auto it = std::find_if(m_contacts.begin(), m_contacts.end(), [&](const Contact &c) {
    return c.ownerId == contact.ownerId && c.vladHex == contact.vladHex;
  });
  const QString nickname = plainText(contact.nickname);
  if (it == m_contacts.end()) {
    Contact c = contact;
    c.nickname = nickname;
    if (!c.addedAt)
      c.addedAt = Clock::instance().nowPrecise();
    m_log.intern(c.ownerId);
    m_contacts.append(c);
    contactChanged(c);
  } else {
    // "added" can only go from false to true here, so an update caused by an incoming message does
    // not take back that the user saved the contact. An empty nickname keeps the old one,
    // "verified" takes the new value, and the contact returns to the chat list.
    const bool added = it->added || contact.added;
    *it = it->copyWith(nickname.isEmpty() ? it->nickname : nickname, contact.verified, true);
    it->added = added;
    contactChanged(*it);
  }
  changedSaveAndNotify();
  co_return;
}

QCoro::Task<void> MessagingStore::setContactVerified(const QString &ownerId, const QString &vladHex,
                                                     bool verified) {
  for (Contact &c : m_contacts) {
    if (c.ownerId == ownerId && c.vladHex == vladHex) {
      // An equal value costs no write and no announcement, and a contact that is not stored is not
      // made.
      if (c.verified != verified) {
        c = c.copyWith(std::nullopt, verified);
        contactChanged(c);
        changedSaveAndNotify();
      }
      break;
    }
  }
  co_return;
}

// Sets only the flag; messages that removeFromChatList dropped do not come back.
QCoro::Task<void> MessagingStore::restoreToChatList(const QString &ownerId, const QString &vladHex) {
  for (Contact &c : m_contacts) {
    if (c.ownerId == ownerId && c.vladHex == vladHex) {
      if (!c.inChatList) {
        c = c.copyWith(std::nullopt, std::nullopt, true);
        contactChanged(c);
        changedSaveAndNotify();
      }
      break;
    }
  }
  co_return;
}

QCoro::Task<void> MessagingStore::setContactNickname(const QString &ownerId, const QString &vladHex,
                                                     const QString &nickname) {
  // An empty result is allowed: it clears the nickname and still marks the contact as added, which
  // its stored form then has to say outright.
  const QString trimmed = plainText(nickname).trimmed();
  for (Contact &c : m_contacts) {
    if (c.ownerId == ownerId && c.vladHex == vladHex) {
      // Naming a contact is the user saving it, also one that a message made.
      if (c.nickname != trimmed || !c.added) {
        c = c.copyWith(trimmed);
        c.added = true;
        contactChanged(c);
        changedSaveAndNotify();
      }
      break;
    }
  }
  co_return;
}

QCoro::Task<void> MessagingStore::markThreadRead(const QString &ownerId, const QString &threadKey) {
  if (unreadWith(ownerId, threadKey) > 0) {
    const QString key = lastReadKey(ownerId, threadKey);
    // A stamp is later than every message stamped here before, so the newest one is read too.
    const LocalTime stamp = Clock::instance().stamp();
    m_lastRead.insert(key, stamp);
    if (const MessageLog::Thread *t = m_log.thread(key)) {
      // Only a message stamped later (a history item's own time) stays unread: it is at the end.
      int n = 0;
      // Rows are in time order, so the walk from the newest can stop at the first message not
      // later than the stamp. With a stamp of 12:00 and times 11:50, 11:58 and 12:05, it counts
      // the last and stops at 11:58.
      for (auto it = t->positions.rbegin(); it != t->positions.rend(); ++it) {
        const MessageLog::Stored &m = m_log.at(*it);
        if (!(m.time > stamp))
          break;
        n += !m.is(MessageLog::Stored::mine) && !m.is(MessageLog::Stored::forwarded);
      }
      t->unread = n;
    }
    m_changedLastRead.insert(key);
    MessagingChanges::addKey(m_announce.lastRead, ownerId, threadKey);
    changedSaveAndNotify();
  }
  co_return;
}

// The row counts from the oldest message of the thread. In a thread of five, row 4 or higher means
// everything is read and goes to markThreadRead, which takes a new stamp; a lower row uses that
// message's own time.
QCoro::Task<void> MessagingStore::markReadThrough(const QString &ownerId, const QString &threadKey, int row) {
  const QString key = lastReadKey(ownerId, threadKey);
  const MessageLog::Thread *t = m_log.thread(key);
  if (!t || row < 0)
    co_return;
  if (size_t(row) + 1 >= t->positions.size()) {
    co_await markThreadRead(ownerId, threadKey);
    co_return;
  }
  if (unreadWith(ownerId, threadKey) == 0)
    co_return;
  const LocalTime through = m_log.at(t->positions[size_t(row)]).time;
  const auto lr = m_lastRead.constFind(key);
  // The last-read time only moves forward, so scrolling back to an older row does not make later
  // messages unread again.
  if (lr != m_lastRead.constEnd() && !(through > *lr))
    co_return;
  m_lastRead.insert(key, through);
  t->unread = -1; // counted again from the new time when next asked
  m_changedLastRead.insert(key);
  MessagingChanges::addKey(m_announce.lastRead, ownerId, threadKey);
  changedSaveAndNotify();
}

QCoro::Task<void> MessagingStore::markMineRead(const QString &ownerId, const QString &peerVladHex) {
  const QString key = lastReadKey(ownerId, peerVladHex);
  std::vector<int> *rows = m_log.unreadMine(key);
  if (!rows || rows->empty())
    co_return;
  const MessageLog::Thread *t = m_log.thread(key);
  for (int row : *rows) {
    // unreadMine holds rows of the thread, while the log and the saved count work with log
    // positions; the thread's list translates one into the other.
    const quint32 pos = t->positions[size_t(row)];
    m_log.setRead(pos);
    // A message not handed over yet goes out whole with its new flag in "add"; only one below the
    // saved count needs a "set".
    if (pos < m_savedCount)
      m_changedPositions.insert(pos);
    m_announce.addChanged(ownerId, peerVladHex, row);
  }
  // Emptied only after the loop that walks it. The next receipt then looks at messages sent since
  // and not at the whole thread.
  rows->clear();
  changedSaveAndNotify();
}

QCoro::Task<void> MessagingStore::settleSends(const QString &ownerId,
                                              const QHash<QString, std::optional<QString>> &outcomes) {
  // Counts the outcomes not matched yet, so the walk from the newest record ends once all are
  // found. An id that matches no record makes it go through the whole log.
  size_t left = size_t(outcomes.size());
  // Waiting sends are among the newest records.
  for (size_t pos = m_log.size(); left > 0 && pos-- > 0;) {
    const MessageLog::Stored &m = m_log.at(pos);
    if (!m.is(MessageLog::Stored::mine) || !m_log.hasPending(pos) || m.ownerId() != ownerId)
      continue;
    const auto outcome = outcomes.constFind(m_log.pendingAt(pos));
    if (outcome == outcomes.constEnd())
      continue;
    --left;
    // Taken before settle changes the record that m refers to.
    const QString peer = m.threadKey();
    m_log.settle(pos, *outcome);
    if (pos < m_savedCount)
      m_changedPositions.insert(quint32(pos));
    if (const MessageLog::Thread *t = m_log.thread(lastReadKey(ownerId, peer))) {
      // A thread's positions follow message time, not log order, so the row is found by a plain
      // search.
      const auto row = std::find(t->positions.begin(), t->positions.end(), quint32(pos));
      if (row != t->positions.end())
        m_announce.addChanged(ownerId, peer, int(row - t->positions.begin()));
    }
  }
  // True when at least one send was found: with three outcomes and one match, left is 2.
  if (left < size_t(outcomes.size()))
    changedSaveAndNotify();
  co_return;
}

QCoro::Task<void> MessagingStore::withdrawSend(const QString &ownerId, const QString &pendingId) {
  for (size_t pos = m_log.size(); pos-- > 0;) {
    const MessageLog::Stored &m = m_log.at(pos);
    if (!m.is(MessageLog::Stored::mine) || !m_log.hasPending(pos) || m.ownerId() != ownerId ||
        m_log.pendingAt(pos) != pendingId)
      continue;
    // Copied out first, because the removal ends the record that m refers to.
    const QString peer = m.threadKey();
    m_log.remove(pos);
    // Later messages move down one place, so neither the saved count nor the noted positions hold
    // from pos on. With 10 of 12 saved and position 7 removed, the count becomes 7, and changes
    // noted at 7 or above are dropped because those messages now count as unsaved.
    m_savedCount = std::min(m_savedCount, pos);
    m_changedPositions.removeIf([pos](quint32 p) { return p >= pos; });
    MessagingChanges::addKey(m_announce.removed, ownerId, peer);
    m_engine->needWhole(); // removals are written as a whole text
    changedSaveAndNotify();
    co_return;
  }
}

// The ids come in log order, the order in which the messages were added.
QStringList MessagingStore::pendingSends(const QString &ownerId) const {
  QStringList out;
  for (size_t pos = 0; pos < m_log.size(); ++pos) {
    const MessageLog::Stored &m = m_log.at(pos);
    if (m.is(MessageLog::Stored::mine) && m_log.hasPending(pos) && m.ownerId() == ownerId)
      out.append(m_log.pendingAt(pos));
  }
  return out;
}

// The given group replaces the stored one whole, without merging, so a caller has to carry over
// what it does not mean to change. An equal group is neither written nor announced.
QCoro::Task<void> MessagingStore::putGroup(const GroupChat &group) {
  auto it = std::find_if(m_groups.begin(), m_groups.end(), [&](const GroupChat &g) {
    return g.ownerId == group.ownerId && g.groupId == group.groupId;
  });
  if (it == m_groups.end()) {
    m_groups.append(group);
  } else {
    if (*it == group)
      co_return;
    *it = group;
  }
  groupChanged(group);
  changedSaveAndNotify();
}

// Drops the messages and the last-read time but keeps the contact with its flag off, so nickname
// and "added" are still there when it is listed again.
QCoro::Task<void> MessagingStore::removeFromChatList(const QString &ownerId, const QString &vladHex) {
  const QString key = lastReadKey(ownerId, vladHex);
  const MessageLog::Thread *t = m_log.thread(key);
  const bool hasMessages = t && !t->positions.empty();
  auto it = std::find_if(m_contacts.begin(), m_contacts.end(),
                         [&](const Contact &c) { return c.ownerId == ownerId && c.vladHex == vladHex; });
  const bool listed = it != m_contacts.end() && it->inChatList;
  if (!hasMessages && !listed)
    co_return;
  // The condition given to dropThreads names the threads to keep, hence the negation.
  if (hasMessages)
    dropThreads(
        [&](const MessageLog::ThreadText &t) { return !(t.ownerId == ownerId && t.threadKey == vladHex); });
  m_lastRead.remove(key);
  if (it != m_contacts.end()) {
    *it = it->copyWith(std::nullopt, std::nullopt, false);
    // Only the listeners' key is added and not a copy for the journal, since the whole text
    // written next contains the contact.
    MessagingChanges::addKey(m_announce.contacts, ownerId, vladHex);
  }
  MessagingChanges::addKey(m_announce.removed, ownerId, vladHex);
  MessagingChanges::addKey(m_announce.lastRead, ownerId, vladHex);
  m_engine->needWhole(); // removals are written as a whole text
  changedSaveAndNotify();
}

// Runs to its end even when no such group is listed, so messages or a last-read time left under
// its thread key go as well.
QCoro::Task<void> MessagingStore::removeGroup(const QString &ownerId, const QString &groupId) {
  m_groups.removeIf([&](const GroupChat &g) { return g.ownerId == ownerId && g.groupId == groupId; });
  const QString threadKey = groupThreadKey(groupId);
  const QString key = lastReadKey(ownerId, threadKey);
  if (const MessageLog::Thread *t = m_log.thread(key); t && !t->positions.empty())
    dropThreads(
        [&](const MessageLog::ThreadText &t) { return !(t.ownerId == ownerId && t.threadKey == threadKey); });
  m_lastRead.remove(key);
  MessagingChanges::addKey(m_announce.groups, ownerId, groupId);
  MessagingChanges::addKey(m_announce.removed, ownerId, threadKey);
  MessagingChanges::addKey(m_announce.lastRead, ownerId, threadKey);
  m_engine->needWhole();
  changedSaveAndNotify();
  co_return;
}

QCoro::Task<void> MessagingStore::dropOrphanOwners() {
  // The chats of an owner that no identity has any more are left by a delete that failed half
  // way; they are plaintext and must not outlive it. Nothing is dropped while the identities are
  // unknown, or when none is listed but identity folders remain (an unreadable list).
  const IdentityController &identities = IdentityController::instance();
  if (!identities.loaded())
    co_return;
  QSet<QString> known;
  for (const IdentityRecord &r : identities.identities())
    known.insert(r.id);
  if (known.isEmpty() &&
      !QDir(identities.identitiesDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty())
    co_return;
  // The owners are gathered in a set of their own first, because removeOwner changes the lists
  // they come from.
  QSet<QString> owners = m_log.threadOwners();
  for (const Contact &c : m_contacts)
    owners.insert(c.ownerId);
  for (const GroupChat &g : m_groups)
    owners.insert(g.ownerId);
  for (auto it = m_lastRead.cbegin(); it != m_lastRead.cend(); ++it)
    owners.insert(it.key().section(QLatin1Char('|'), 0, 0));
  for (const QString &owner : owners) {
    if (known.contains(owner))
      continue;
    qDebug().noquote() << "MessagingStore: dropping the chats of a deleted identity";
    co_await removeOwner(owner);
  }
}

QCoro::Task<void> MessagingStore::removeOwner(const QString &ownerId) {
  const qsizetype contactsRemoved =
      m_contacts.removeIf([&](const Contact &c) { return c.ownerId == ownerId; });
  const qsizetype groupsRemoved = m_groups.removeIf([&](const GroupChat &g) { return g.ownerId == ownerId; });
  const size_t before = m_log.size();
  // The "|" ends the id, so removing owner "a1" leaves the threads of "a12" alone.
  const QString prefix = ownerId + QLatin1Char('|');
  if (m_log.anyThreadStartingWith(prefix))
    dropThreads([&](const MessageLog::ThreadText &t) { return t.ownerId != ownerId; });
  for (auto it = m_lastRead.begin(); it != m_lastRead.end();) {
    if (it.key().startsWith(prefix))
      it = m_lastRead.erase(it);
    else
      ++it;
  }
  if (contactsRemoved > 0 || groupsRemoved > 0 || m_log.size() != before) {
    // One flag stands for all the owner's threads, contacts and groups, so no keys are listed;
    // listeners of other owners read again too.
    m_announce.reloaded = true;
    m_engine->needWhole();
    changedSaveAndNotify();
  }
  co_return;
}

// ---- delivery receipts

void MessagingStore::addDeliveryReceipt(const QString &ownerId, const QString &receipt) {
  if (receipt.isEmpty())
    return;
  // The first list holds all known receipts, the second those for the next journal line. There is
  // a save but no announcement, because MessagingChanges has no member for receipts.
  m_receipts.push_back({ownerId, receipt});
  m_newReceipts.push_back({ownerId, receipt});
  save();
}

QStringList MessagingStore::deliveryReceipts(const QString &ownerId) const {
  QStringList out;
  for (const Receipt &r : m_receipts)
    if (r.ownerId == ownerId && !r.confirmed && !out.contains(r.receipt))
      out.append(r.receipt);
  return out;
}

// A receipt takes two steps. Confirming A marks A confirmed; confirming B afterwards marks B
// confirmed and A durable. Confirming A twice does not make it durable, and receipts of other
// owners are left as they are.
void MessagingStore::deliveryConfirmed(const QString &ownerId, const QString &receipt) {
  for (Receipt &r : m_receipts) {
    if (r.ownerId != ownerId)
      continue;
    if (r.receipt == receipt) {
      r.confirmed = true;
    } else if (r.confirmed) {
      r.durable = true;
    }
  }
}

// ---- saving

void MessagingStore::changedSaveAndNotify() {
  // Saved first, so this change is handed over before a listener can make another.
  save();
  notify();
}

// Inside a batch, save and notify share one mark, so the batch's end does both. A batch that only
// added a receipt therefore announces an empty set of changes.
void MessagingStore::save() {
  if (m_batchDepth == 0)
    submit();
  else
    m_dirty = true;
}

void MessagingStore::notify() {
  if (m_batchDepth == 0)
    announce();
  else
    m_dirty = true;
}

void MessagingStore::announce() {
  // Taken first: a listener that changes the store announces its own change.
  const MessagingChanges changes = std::exchange(m_announce, MessagingChanges());
  emit changed(changes);
}

bool MessagingStore::hasUnsavedChanges() const {
  // The mark covers changes held back by an open batch, which the engine has not been given; the
  // engine answers for the rest.
  return m_dirty || m_engine->hasUnsaved();
}

void MessagingStore::setWriteHookForTesting(std::function<void(const QString &, size_t)> hook) {
  m_engine->setWriteHookForTesting(std::move(hook));
}

// Gathered changes are thrown away and not announced, so listeners are not told that the content
// is gone. No batch may be running: its end would lower the depth from 0 to -1, and later changes
// would be held back.
void MessagingStore::resetForTesting() {
  m_engine->close();
  m_engine->setWriteHookForTesting(nullptr);
  clearAll();
  m_announce = MessagingChanges();
  m_loaded = false;
  m_batchDepth = 0;
  m_dirty = false;
  m_readOnlyReason.clear();
  StoreProblems::instance().setReadOnly(QStringLiteral("Your chats"), std::nullopt);
}

} // namespace tallowmark
