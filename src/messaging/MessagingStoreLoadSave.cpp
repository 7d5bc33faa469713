// MessagingStore, loading and saving: the stored text opened through the storage engine and
// its journal's records replayed, and changes handed to it as journal lines or whole texts. The
// changes are in MessagingStore.cpp, the queries in MessagingStoreQueries.cpp, the whole text's
// form in MessagingStoredForm.*, the journal's lines in MessagingJournalLines.*, the reading of a
// text's content in MessagingTextRead.cpp.
#include "MessagingStore.h"

#include "MessagingJournalLines.h"
#include "MessagingStoredForm.h"
#include "MessagingTextRead.h"

#include "base/ErrorText.h"
#include "base/StoredText.h"
#include "base/json/JsonWriter.h"
#include "base/store/MappedText.h"
#include "base/store/StoreEngine.h"
#include "base/store/StoreError.h"

#include "platform/AtomicFile.h"
#include "platform/Preferences.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tallowmark {

using storedform::Snapshot;
using storedform::writeReceipts;

// ---- loading: the stored text, then the journal

QCoro::Task<void> MessagingStore::load() {
  return loadStored(std::nullopt, {});
}

QCoro::Task<void> MessagingStore::load(QByteArray bytes, std::string_view storedText) {
  return loadStored(storedText, std::make_shared<const QByteArray>(std::move(bytes)));
}

QCoro::Task<void> MessagingStore::loadStored(std::optional<std::string_view> given,
                                             std::shared_ptr<const void> owner,
                                             std::shared_ptr<TextRead> read) {
  m_loaded = true;
  m_loadedAt = Clock::instance().nowPrecise();
  m_dirty = false;
  m_readOnlyReason.clear();
  StoreProblems::instance().setReadOnly(QStringLiteral("Your chats"), std::nullopt);
  clearAll();
  auto &prefs = platform::Preferences::instance();
  StoreEngine::Opened stored;
  try {
    stored = m_engine->open(prefs.filePathOf(QString::fromLatin1(kStorageKey)), given, std::move(owner));
  } catch (const std::exception &e) {
    // Not a malformed text but one that could not be read: writing now would replace chats
    // that are still on the disk.
    m_readOnlyReason = errorText(e);
    qDebug().noquote()
        << "MessagingStore: cannot read the stored chats; nothing is saved until they can be read:"
        << e.what();
    StoreProblems::instance().setReadOnly(
        QStringLiteral("Your chats"),
        StoreError(StoreError::Op::read, e.what(), QStringLiteral("Your chats")));
    m_announce.reloaded = true;
    notify();
    co_return;
  }
  if (const std::shared_ptr<MappedText> text = stored.text) {
    if (read)
      take(*read);
    else
      readText(text->view(), text);
    // The records read their texts from the page cache when they are shown; until then the
    // text's pages need not stay in this process. Dropping tens of megabytes of them takes
    // milliseconds, which the chats need not wait for.
    QThreadPool::globalInstance()->start([text] { text->releasePages(); });
    if (stored.inParts) {
      // Written by this store: the list of messages ends where the groups begin. The offsets
      // of its chunks are known once this store writes the text again.
      std::string tail;
      Snapshot::encodeTail(tail, m_groups, m_lastRead);
      if (tail.size() <= text->size())
        m_engine->setReadLayout(m_log.size(), text->size() - tail.size());
    }
  }
  if (!stored.header.empty())
    JournalLines(*this).readHeader(stored.header); // receipts count also when the records are stale
  bool dropped = false;
  JournalLines lines(*this);
  for (const std::string &line : stored.records) {
    try {
      lines.replay(line);
    } catch (const std::exception &e) {
      qDebug().noquote() << "MessagingStore: a journal record cannot be read; the rest is dropped:"
                         << e.what();
      dropped = true;
      break;
    }
  }
  m_log.orderThreads();
  clearChanges();
  m_engine->opened(dropped);
  co_await dropOrphanOwners();
  startSearchIndex();
  m_announce.reloaded = true;
  notify();
}

QFuture<std::shared_ptr<MessagingStore::TextRead>> MessagingStore::readAhead(QByteArray bytes,
                                                                             std::string_view storedText) {
  auto read = std::make_shared<TextRead>(storedText, std::make_shared<const QByteArray>(std::move(bytes)));
  const LocalTime now = Clock::instance().nowPrecise();
  return QtConcurrent::run([read, now] {
    read->read(now);
    return read;
  });
}

QCoro::Task<void> MessagingStore::load(std::shared_ptr<TextRead> read) {
  if (!read || read->taken)
    throw std::logic_error("MessagingStore: a text read ahead is loaded once");
  // Taken apart before the read itself moves on: arguments are evaluated in no set order.
  const std::string_view text = read->text;
  std::shared_ptr<const void> holder = read->holder;
  return loadStored(text, std::move(holder), std::move(read));
}

void MessagingStore::readText(std::string_view text) {
  auto copy = std::make_shared<const std::string>(text);
  readText(*copy, copy);
}

void MessagingStore::readText(std::string_view text, std::shared_ptr<const void> holder) {
  TextRead read(text, std::move(holder));
  read.read(Clock::instance().nowPrecise());
  take(read);
}

void MessagingStore::take(TextRead &read) {
  read.taken = true;
  if (read.fault) {
    qDebug().noquote() << "MessagingStore: discarding unreadable store:" << read.fault->c_str();
    clearAll();
    // The next write would replace the text for good: keep it beside the store first.
    keepUnreadableText(platform::Preferences::instance(), QString::fromLatin1(kStorageKey),
                       QString::fromUtf8(read.text.data(), static_cast<qsizetype>(read.text.size())),
                       "MessagingStore");
    return;
  }
  m_log = std::move(read.log);
  m_contacts = std::move(read.contacts);
  m_groups = std::move(read.groups);
  m_lastRead = std::move(read.lastRead);
}

// ---- writing: journal lines and whole texts

void MessagingStore::submit() {
  if (!m_loaded || !m_readOnlyReason.isEmpty())
    return;
  if (m_savedCount < m_log.size())
    m_engine->recordChanged(m_savedCount);
  for (quint32 pos : m_changedPositions)
    m_engine->recordChanged(pos);
  if (!m_changedContacts.isEmpty())
    m_engine->headChanged();
  if (m_engine->wholeDue()) {
    submitWhole("text");
    return;
  }
  std::string line = JournalLines(*this).changesLine();
  clearChanges();
  m_engine->append(std::move(line));
}

void MessagingStore::submitWhole(const char *reason) {
  if (!m_loaded || !m_readOnlyReason.isEmpty())
    return;
  auto snap = std::make_shared<Snapshot>();
  snap->chunks = m_log.chunks();
  snap->texts = m_log.backing();
  snap->contacts = m_contacts;
  snap->groups = m_groups;
  snap->lastRead = m_lastRead;
  // Receipts the core may not have on disk yet go on into the new journal's header.
  std::vector<Receipt> open;
  for (const Receipt &r : m_receipts)
    if (!r.durable)
      open.push_back(r);
  m_receipts = open;
  std::string header;
  {
    json::ObjectWriter o(header);
    writeReceipts(o, open);
  }
  clearChanges();
  m_engine->compact(
      [snap] {
        StoreEngine::Whole whole;
        whole.text = snap->encode(&whole.chunkStarts, &whole.listEnd);
        return whole;
      },
      std::move(header), m_log.size(), reason);
}

QCoro::Task<void> MessagingStore::saved() {
  if (!m_readOnlyReason.isEmpty())
    throw StoreError(StoreError::Op::read, m_readOnlyReason.toStdString(), QStringLiteral("Your chats"));
  QCoro::Task<void> writing = m_engine->saved();
  co_await writing;
}

bool MessagingStore::flush() {
  if (!m_loaded)
    return true;
  if (!m_readOnlyReason.isEmpty())
    return false;
  const bool changed = std::exchange(m_dirty, false);
  return m_engine->flush(changed, [this](const char *reason) { submitWhole(reason); });
}

std::string MessagingStore::encodeUtf8() const {
  Snapshot s;
  s.chunks = m_log.chunks();
  s.texts = m_log.backing();
  s.contacts = m_contacts;
  s.groups = m_groups;
  s.lastRead = m_lastRead;
  return s.encode();
}

QString MessagingStore::encode() const {
  const std::string text = encodeUtf8();
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace tallowmark
