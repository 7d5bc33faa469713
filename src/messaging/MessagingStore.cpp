#include "MessagingStore.h"

#include "base/StoredText.h"
#include "base/json/JsonPullReader.h"
#include "base/json/JsonWriter.h"
#include "base/store/BackgroundWriter.h"
#include "base/store/StoreJournal.h"

#include "platform/AtomicFile.h"
#include "platform/Preferences.h"

#include <QCoreApplication>
#include <QDebug>

#include <algorithm>
#include <stdexcept>

namespace tallowmark {

namespace {

// The journal is compacted into the text once it passes this share of the text's size.
constexpr size_t kCompactDivisor = 4;
constexpr size_t kMinCompactBytes = 256 * 1024;

using json::PullReader;

struct Snapshot {
  MessageLog::Chunks chunks;
  QList<Contact> contacts;
  QList<GroupChat> groups;
  QMap<QString, LocalTime> lastRead;

  std::string encode() const {
    size_t estimate = 64;
    for (const auto &c : chunks)
      estimate += c->recs.size() * 320;
    std::string out;
    out.reserve(estimate);
    out += "{\"contacts\":[";
    for (qsizetype i = 0; i < contacts.size(); ++i) {
      if (i)
        out += ',';
      records::write(out, contacts[i]);
    }
    out += "],\"messages\":[";
    bool first = true;
    for (const auto &c : chunks) {
      if (c->recs.empty())
        continue;
      if (!first)
        out += ',';
      out += c->encodedText();
      first = false;
    }
    out += "],\"groups\":[";
    for (qsizetype i = 0; i < groups.size(); ++i) {
      if (i)
        out += ',';
      records::write(out, groups[i]);
    }
    out += "],\"lastRead\":{";
    first = true;
    for (auto it = lastRead.constBegin(); it != lastRead.constEnd(); ++it) {
      if (!first)
        out += ',';
      json::appendString(out, it.key());
      out += ':';
      records::writeTime(out, it.value());
      first = false;
    }
    out += "}}";
    return out;
  }
};

// `"receipts":[[owner,receipt],…]` of a journal line or header.
template <typename List> void writeReceipts(json::ObjectWriter &o, const List &receipts) {
  std::string &out = o.key("receipts");
  out += '[';
  bool first = true;
  for (const auto &r : receipts) {
    if (!first)
      out += ',';
    first = false;
    out += '[';
    json::appendString(out, r.ownerId);
    out += ',';
    json::appendString(out, r.receipt);
    out += ']';
  }
  out += ']';
}

template <typename F> void readReceipts(PullReader &r, std::string_view key, F &&take) {
  if (!r.listField("journal", key))
    return;
  r.eachElement([&] {
    QString owner, receipt;
    int i = 0;
    r.eachElement([&] {
      if (i == 0)
        r.textField(owner, "receipt", "owner");
      else if (i == 1)
        r.textField(receipt, "receipt", "receipt");
      else
        r.skipValue();
      ++i;
    });
    take(owner, receipt);
  });
}

} // namespace

// ---- the store

MessagingStore &MessagingStore::instance() {
  static MessagingStore *s = new MessagingStore;
  return *s;
}

MessagingStore::MessagingStore()
    : m_textBytes(std::make_shared<std::atomic<size_t>>(0)),
      m_writeHook(std::make_shared<std::function<void(const QString &, size_t)>>()),
      m_writer(std::make_unique<BackgroundWriter>(this)) {
  m_writer->setRetry([this] {
    // An open batch writes at its end, also when it changes nothing itself.
    m_needWhole = true;
    if (m_batchDepth > 0)
      m_dirty = true;
    else
      submit();
  });
  if (QCoreApplication *app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, [this] { flush(); });
}

MessagingStore::~MessagingStore() = default;

void MessagingStore::clearAll() {
  m_log.clear();
  m_contacts.clear();
  m_groups.clear();
  m_lastRead.clear();
  m_receipts.clear();
  clearChanges();
}

void MessagingStore::clearChanges() {
  m_savedCount = m_log.size();
  m_changedPositions.clear();
  m_changedContacts.clear();
  m_changedGroups.clear();
  m_changedLastRead.clear();
  m_newReceipts.clear();
}

QCoro::Task<void> MessagingStore::load() {
  // A write still waiting holds the old content; the stored text replaces it.
  m_writer->dropPending();
  m_loaded = true;
  m_dirty = false;
  m_readOnlyReason.clear();
  clearAll();
  m_needWhole = true;
  m_journalBytes = 0;
  auto &prefs = platform::Preferences::instance();
  if (!m_journal || m_journal->textPath() != prefs.filePathOf(QString::fromLatin1(kStorageKey)))
    m_journal = std::make_shared<StoreJournal>(prefs.filePathOf(QString::fromLatin1(kStorageKey)));
  StoreJournal::Loaded stored;
  try {
    stored = m_journal->load();
  } catch (const std::exception &e) {
    // Not a malformed text but one that could not be read: writing now would replace chats
    // that are still on the disk.
    m_readOnlyReason = QString::fromUtf8(e.what());
    qDebug().noquote()
        << "MessagingStore: cannot read the stored chats; nothing is saved until they can be read:"
        << e.what();
    notify();
    co_return;
  }
  if (stored.text) {
    m_textBytes->store(stored.text->size());
    readText(*stored.text);
  }
  if (!stored.header.empty())
    readHeader(stored.header); // receipts count also when the records are stale
  for (const std::string &line : stored.records) {
    try {
      replay(line);
    } catch (const std::exception &e) {
      qDebug().noquote() << "MessagingStore: a journal record cannot be read; the rest is dropped:"
                         << e.what();
      stored.untidy = true;
      break;
    }
  }
  clearChanges();
  m_needWhole = stored.untidy;
  m_journalBytes = m_journal->journalBytes();
  m_journalRecords = !stored.records.empty();
  auto journal = m_journal;
  auto hook = m_writeHook;
  m_writer->setAppend([journal, hook](const std::string &bytes) {
    if (*hook)
      (*hook)(QStringLiteral("journal"), bytes.size());
    journal->append(bytes);
  });
  notify();
}

void MessagingStore::readText(const std::string &text) {
  try {
    PullReader r(text);
    const LocalTime now = Clock::instance().nowPrecise();
    if (r.kind() != PullReader::Kind::object)
      r.fail("the stored text is not an object");
    r.eachMember([&](std::string_view key) {
      if (key == "contacts") {
        m_contacts.clear();
        if (!r.listField("store", key))
          return;
        r.eachElement([&] {
          Contact c;
          records::read(r, c);
          m_log.intern(c.ownerId);
          m_contacts.append(std::move(c));
        });
      } else if (key == "messages") {
        m_log.clear();
        if (!r.listField("store", key))
          return;
        r.eachElement([&] {
          MessageRecord m;
          m.time = now;
          records::read(r, m);
          m_log.append(std::move(m));
        });
      } else if (key == "groups") {
        m_groups.clear();
        if (!r.listField("store", key))
          return;
        r.eachElement([&] {
          GroupChat g;
          g.createdAt = now;
          records::read(r, g);
          m_groups.append(std::move(g));
        });
      } else if (key == "lastRead") {
        m_lastRead.clear();
        if (!r.objectField("store", key)) {
          return;
        }
        r.eachMember([&](std::string_view threadKey) {
          const QString keyText =
              QString::fromUtf8(threadKey.data(), static_cast<qsizetype>(threadKey.size()));
          const PullReader::Kind vk = r.kind();
          if (vk == PullReader::Kind::null)
            return r.null();
          if (vk != PullReader::Kind::string)
            r.fail("a last-read time is not a text");
          std::string scratch;
          if (auto t = LocalTime::parse(r.string(scratch)))
            m_lastRead.insert(keyText, *t);
        });
      } else {
        r.skipValue();
      }
    });
    if (!r.atEnd())
      r.fail("text after the stored object");
  } catch (const std::exception &e) {
    qDebug().noquote() << "MessagingStore: discarding unreadable store:" << e.what();
    clearAll();
    // The next write would replace the text for good: keep it beside the store first.
    keepUnreadableText(platform::Preferences::instance(), QString::fromLatin1(kStorageKey),
                       QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), "MessagingStore");
  }
}

void MessagingStore::readHeader(const std::string &header) {
  try {
    PullReader r(header);
    r.eachMember([&](std::string_view key) {
      if (key == "receipts")
        readReceipts(r, key, [&](const QString &o, const QString &t) { m_receipts.push_back({o, t}); });
      else
        r.skipValue();
    });
  } catch (const std::exception &e) {
    qDebug().noquote() << "MessagingStore: the journal's header cannot be read:" << e.what();
  }
}

// One journal line: what one write handed over, applied in the order it was made.
void MessagingStore::replay(const std::string &line) {
  PullReader r(line);
  const LocalTime now = Clock::instance().nowPrecise();
  r.eachMember([&](std::string_view key) {
    if (key == "add") {
      if (!r.listField("journal", key))
        return;
      r.eachElement([&] {
        MessageRecord m;
        m.time = now;
        records::read(r, m);
        m_log.append(std::move(m));
      });
    } else if (key == "set") {
      if (!r.listField("journal", key))
        return;
      r.eachElement([&] {
        int i = 0;
        size_t pos = 0;
        r.eachElement([&] {
          if (i == 0) {
            const std::string_view n = r.number();
            pos = static_cast<size_t>(std::stoull(std::string(n)));
          } else if (i == 1) {
            MessageRecord m;
            m.time = now;
            records::read(r, m);
            if (pos >= m_log.size())
              r.fail("a changed message that does not exist");
            MessageRecord &slot = m_log.mutableAt(pos);
            m.ownerId = slot.ownerId; // the thread a record sits in never changes
            m.peerVladHex = slot.peerVladHex;
            slot = std::move(m);
          } else {
            r.skipValue();
          }
          ++i;
        });
      });
    } else if (key == "contacts") {
      if (!r.listField("journal", key))
        return;
      r.eachElement([&] {
        Contact c;
        records::read(r, c);
        upsertContact(std::move(c));
      });
    } else if (key == "groups") {
      if (!r.listField("journal", key))
        return;
      r.eachElement([&] {
        GroupChat g;
        g.createdAt = now;
        records::read(r, g);
        upsertGroup(g);
      });
    } else if (key == "lastRead") {
      if (!r.objectField("journal", key))
        return;
      r.eachMember([&](std::string_view threadKey) {
        const QString keyText = QString::fromUtf8(threadKey.data(), static_cast<qsizetype>(threadKey.size()));
        std::string scratch;
        if (r.kind() != PullReader::Kind::string)
          r.fail("a last-read time is not a text");
        if (auto t = LocalTime::parse(r.string(scratch)))
          m_lastRead.insert(keyText, *t);
      });
    } else if (key == "receipts") {
      readReceipts(r, key, [&](const QString &o, const QString &t) { m_receipts.push_back({o, t}); });
    } else {
      r.skipValue();
    }
  });
}

Contact *MessagingStore::findContact(const QString &ownerId, const QString &vladHex) {
  for (Contact &c : m_contacts)
    if (c.ownerId == ownerId && c.vladHex == vladHex)
      return &c;
  return nullptr;
}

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
  for (Contact &o : m_changedContacts)
    if (o.ownerId == c.ownerId && o.vladHex == c.vladHex) {
      o = c;
      return;
    }
  m_changedContacts.append(c);
}

void MessagingStore::groupChanged(const GroupChat &g) {
  for (GroupChat &o : m_changedGroups)
    if (o.ownerId == g.ownerId && o.groupId == g.groupId) {
      o = g;
      return;
    }
  m_changedGroups.append(g);
}

QCoro::Task<void> MessagingStore::batch(std::function<QCoro::Task<void>()> action) {
  ++m_batchDepth;
  std::exception_ptr failure;
  try {
    QCoro::Task<void> running = action();
    co_await running;
  } catch (...) {
    failure = std::current_exception();
  }
  --m_batchDepth;
  if (m_batchDepth == 0 && m_dirty) {
    m_dirty = false;
    submit();
    emit changed();
  }
  if (failure)
    std::rethrow_exception(failure);
}

// ---- queries

QList<MessageRecord> MessagingStore::messagesWith(const QString &ownerId, const QString &threadKey) const {
  QList<MessageRecord> out;
  const MessageLog::Thread *t = m_log.thread(lastReadKey(ownerId, threadKey));
  if (!t)
    return out;
  out.reserve(static_cast<qsizetype>(t->positions.size()));
  for (quint32 pos : t->positions)
    out.append(m_log.at(pos));
  auto byTime = [](const MessageRecord &a, const MessageRecord &b) { return a.time < b.time; };
  // Positions are in arrival order, so equal times keep it.
  if (!std::is_sorted(out.begin(), out.end(), byTime))
    std::stable_sort(out.begin(), out.end(), byTime);
  return out;
}

std::optional<Contact> MessagingStore::contact(const QString &ownerId, const QString &vladHex) const {
  for (const Contact &c : m_contacts)
    if (c.ownerId == ownerId && c.vladHex == vladHex)
      return c;
  return std::nullopt;
}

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

QList<Contact> MessagingStore::chatContacts(const QString &ownerId) const {
  QList<Contact> out;
  for (const Contact &c : contacts(ownerId))
    if (c.inChatList)
      out.append(c);
  return out;
}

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

std::optional<GroupChat> MessagingStore::group(const QString &ownerId, const QString &groupId) const {
  for (const GroupChat &g : m_groups)
    if (g.ownerId == ownerId && g.groupId == groupId)
      return g;
  return std::nullopt;
}

int MessagingStore::unreadWith(const QString &ownerId, const QString &threadKey) const {
  return m_log.unread(lastReadKey(ownerId, threadKey), m_lastRead);
}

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

std::optional<LocalTime> MessagingStore::lastRead(const QString &ownerId, const QString &threadKey) const {
  const auto it = m_lastRead.constFind(lastReadKey(ownerId, threadKey));
  if (it == m_lastRead.constEnd())
    return std::nullopt;
  return *it;
}

// ---- changes

QCoro::Task<void> MessagingStore::addMessage(MessageRecord record) {
  m_log.append(std::move(record));
  changedSaveAndNotify();
  co_return;
}

QCoro::Task<void> MessagingStore::addOrUpdateContact(const Contact &contact) {
  auto it = std::find_if(m_contacts.begin(), m_contacts.end(), [&](const Contact &c) {
    return c.ownerId == contact.ownerId && c.vladHex == contact.vladHex;
  });
  if (it == m_contacts.end()) {
    Contact c = contact;
    m_log.intern(c.ownerId);
    m_contacts.append(c);
    contactChanged(c);
  } else {
    *it = it->copyWith(contact.nickname.isEmpty() ? it->nickname : contact.nickname, contact.verified, true);
    contactChanged(*it);
  }
  changedSaveAndNotify();
  co_return;
}

QCoro::Task<void> MessagingStore::setContactVerified(const QString &ownerId, const QString &vladHex,
                                                     bool verified) {
  for (Contact &c : m_contacts) {
    if (c.ownerId == ownerId && c.vladHex == vladHex) {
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
  const QString trimmed = nickname.trimmed();
  for (Contact &c : m_contacts) {
    if (c.ownerId == ownerId && c.vladHex == vladHex) {
      if (c.nickname != trimmed) {
        c = c.copyWith(trimmed);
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
    m_lastRead.insert(key, Clock::instance().stamp());
    if (const MessageLog::Thread *t = m_log.thread(key))
      t->unread = -1;
    m_changedLastRead.insert(key);
    changedSaveAndNotify();
  }
  co_return;
}

QCoro::Task<void> MessagingStore::markMineRead(const QString &ownerId, const QString &peerVladHex) {
  const MessageLog::Thread *t = m_log.thread(lastReadKey(ownerId, peerVladHex));
  bool any = false;
  if (t) {
    for (quint32 pos : t->positions) {
      const MessageRecord &m = m_log.at(pos);
      if (m.mine && !m.read) {
        m_log.mutableAt(pos).read = true;
        if (pos < m_savedCount)
          m_changedPositions.insert(pos);
        any = true;
      }
    }
  }
  if (any)
    changedSaveAndNotify();
  co_return;
}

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

QCoro::Task<void> MessagingStore::removeFromChatList(const QString &ownerId, const QString &vladHex) {
  const QString key = lastReadKey(ownerId, vladHex);
  const MessageLog::Thread *t = m_log.thread(key);
  const bool hasMessages = t && !t->positions.empty();
  auto it = std::find_if(m_contacts.begin(), m_contacts.end(),
                         [&](const Contact &c) { return c.ownerId == ownerId && c.vladHex == vladHex; });
  const bool listed = it != m_contacts.end() && it->inChatList;
  if (!hasMessages && !listed)
    co_return;
  if (hasMessages)
    m_log.keepOnly(
        [&](const MessageRecord &m) { return !(m.ownerId == ownerId && m.peerVladHex == vladHex); });
  m_lastRead.remove(key);
  if (it != m_contacts.end())
    *it = it->copyWith(std::nullopt, std::nullopt, false);
  m_needWhole = true; // removals are written as a whole text
  changedSaveAndNotify();
}

QCoro::Task<void> MessagingStore::removeGroup(const QString &ownerId, const QString &groupId) {
  m_groups.removeIf([&](const GroupChat &g) { return g.ownerId == ownerId && g.groupId == groupId; });
  const QString threadKey = groupThreadKey(groupId);
  const QString key = lastReadKey(ownerId, threadKey);
  if (const MessageLog::Thread *t = m_log.thread(key); t && !t->positions.empty())
    m_log.keepOnly(
        [&](const MessageRecord &m) { return !(m.ownerId == ownerId && m.peerVladHex == threadKey); });
  m_lastRead.remove(key);
  m_needWhole = true;
  changedSaveAndNotify();
  co_return;
}

QCoro::Task<void> MessagingStore::removeOwner(const QString &ownerId) {
  const qsizetype contactsRemoved =
      m_contacts.removeIf([&](const Contact &c) { return c.ownerId == ownerId; });
  const qsizetype groupsRemoved = m_groups.removeIf([&](const GroupChat &g) { return g.ownerId == ownerId; });
  const size_t before = m_log.size();
  const QString prefix = ownerId + QLatin1Char('|');
  if (m_log.anyThreadStartingWith(prefix))
    m_log.keepOnly([&](const MessageRecord &m) { return m.ownerId != ownerId; });
  for (auto it = m_lastRead.begin(); it != m_lastRead.end();) {
    if (it.key().startsWith(prefix))
      it = m_lastRead.erase(it);
    else
      ++it;
  }
  if (contactsRemoved > 0 || groupsRemoved > 0 || m_log.size() != before) {
    m_needWhole = true;
    changedSaveAndNotify();
  }
  co_return;
}

// ---- delivery receipts

void MessagingStore::addDeliveryReceipt(const QString &ownerId, const QString &receipt) {
  if (receipt.isEmpty())
    return;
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

void MessagingStore::deliveryConfirmed(const QString &ownerId, const QString &receipt) {
  for (Receipt &r : m_receipts)
    if (r.ownerId == ownerId && r.receipt == receipt)
      r.confirmed = true;
}

// ---- saving

void MessagingStore::changedSaveAndNotify() {
  save();
  notify();
}

void MessagingStore::save() {
  if (m_batchDepth == 0)
    submit();
  else
    m_dirty = true;
}

void MessagingStore::notify() {
  if (m_batchDepth == 0)
    emit changed();
  else
    m_dirty = true;
}

std::string MessagingStore::changesLine() {
  std::string line;
  bool any = false;
  {
    json::ObjectWriter o(line);
    if (m_savedCount < m_log.size()) {
      std::string &out = o.key("add");
      out += '[';
      for (size_t pos = m_savedCount; pos < m_log.size(); ++pos) {
        if (pos > m_savedCount)
          out += ',';
        records::write(out, m_log.at(pos));
      }
      out += ']';
      any = true;
    }
    if (!m_changedPositions.isEmpty()) {
      QList<quint32> positions(m_changedPositions.begin(), m_changedPositions.end());
      std::sort(positions.begin(), positions.end());
      std::string &out = o.key("set");
      out += '[';
      for (qsizetype i = 0; i < positions.size(); ++i) {
        if (i)
          out += ',';
        out += '[' + std::to_string(positions[i]) + ',';
        records::write(out, m_log.at(positions[i]));
        out += ']';
      }
      out += ']';
      any = true;
    }
    if (!m_changedContacts.isEmpty()) {
      std::string &out = o.key("contacts");
      out += '[';
      for (qsizetype i = 0; i < m_changedContacts.size(); ++i) {
        if (i)
          out += ',';
        records::write(out, m_changedContacts[i]);
      }
      out += ']';
      any = true;
    }
    if (!m_changedGroups.isEmpty()) {
      std::string &out = o.key("groups");
      out += '[';
      for (qsizetype i = 0; i < m_changedGroups.size(); ++i) {
        if (i)
          out += ',';
        records::write(out, m_changedGroups[i]);
      }
      out += ']';
      any = true;
    }
    if (!m_changedLastRead.isEmpty()) {
      std::string &out = o.key("lastRead");
      out += '{';
      bool first = true;
      for (const QString &key : m_changedLastRead) {
        const auto it = m_lastRead.constFind(key);
        if (it == m_lastRead.constEnd())
          continue;
        if (!first)
          out += ',';
        first = false;
        json::appendString(out, key);
        out += ':';
        records::writeTime(out, *it);
      }
      out += '}';
      any = true;
    }
    if (!m_newReceipts.empty()) {
      writeReceipts(o, m_newReceipts);
      any = true;
    }
  }
  if (!any)
    return {};
  line += '\n';
  return line;
}

void MessagingStore::submit() {
  if (!m_loaded || !m_readOnlyReason.isEmpty())
    return;
  const size_t limit = std::max(kMinCompactBytes, m_textBytes->load() / kCompactDivisor);
  if (m_needWhole || m_journalBytes > limit) {
    submitWhole("text");
    return;
  }
  std::string line = changesLine();
  clearChanges();
  if (line.empty())
    return;
  m_journalBytes += line.size();
  m_journalRecords = true;
  m_writer->submitAppend(std::move(line));
}

void MessagingStore::submitWhole(const char *reason) {
  if (!m_loaded || !m_readOnlyReason.isEmpty())
    return;
  auto snap = std::make_shared<Snapshot>();
  snap->chunks = m_log.chunks();
  snap->contacts = m_contacts;
  snap->groups = m_groups;
  snap->lastRead = m_lastRead;
  // Receipts the core has not confirmed yet go on into the new journal's header.
  std::vector<Receipt> open;
  for (const Receipt &r : m_receipts)
    if (!r.confirmed)
      open.push_back(r);
  m_receipts = open;
  std::string header;
  {
    json::ObjectWriter o(header);
    writeReceipts(o, open);
  }
  clearChanges();
  m_needWhole = false;
  m_journalBytes = header.size() + 64;
  m_journalRecords = false;
  auto journal = m_journal;
  auto hook = m_writeHook;
  auto textBytes = m_textBytes;
  const QString what = QString::fromLatin1(reason);
  m_writer->submitWhole([snap, header = std::move(header), journal, hook, textBytes, what] {
    const std::string text = snap->encode();
    if (*hook)
      (*hook)(what, text.size() + header.size());
    journal->writeWhole(text, header);
    textBytes->store(text.size());
  });
}

bool MessagingStore::hasUnsavedChanges() const {
  return m_dirty || m_writer->hasUnsaved();
}

QCoro::Task<void> MessagingStore::saved() {
  if (!m_readOnlyReason.isEmpty())
    throw platform::IoError(m_readOnlyReason.toStdString());
  QCoro::Task<void> writing = m_writer->saved();
  co_await writing;
}

bool MessagingStore::flush() {
  if (!m_loaded)
    return true;
  if (!m_readOnlyReason.isEmpty())
    return false;
  m_writer->waitIdle();
  if (m_dirty || m_writer->hasUnsaved() || m_journalRecords) {
    const bool changes = m_dirty || m_writer->hasUnsaved();
    m_dirty = false;
    submitWhole(changes ? "text" : "compaction");
  }
  return m_writer->waitIdle();
}

std::string MessagingStore::encodeUtf8() const {
  Snapshot s;
  s.chunks = m_log.chunks();
  s.contacts = m_contacts;
  s.groups = m_groups;
  s.lastRead = m_lastRead;
  return s.encode();
}

QString MessagingStore::encode() const {
  const std::string text = encodeUtf8();
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void MessagingStore::setWriteHookForTesting(std::function<void(const QString &, size_t)> hook) {
  m_writer->waitIdle();
  *m_writeHook = std::move(hook);
}

void MessagingStore::resetForTesting() {
  m_writer->dropPending();
  *m_writeHook = nullptr;
  clearAll();
  m_loaded = false;
  m_batchDepth = 0;
  m_dirty = false;
  m_needWhole = true;
  m_journalBytes = 0;
  m_journalRecords = false;
  m_readOnlyReason.clear();
  m_journal.reset();
}

} // namespace tallowmark
