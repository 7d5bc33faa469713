/*
 * Keeps a text and its journal in step by choosing between two kinds of write: a cheap append, or
 * a whole text that folds the journal in. After open come setReadLayout for a text in parts, the
 * replay, and opened, which lets writes through; append and compact do nothing before that. The
 * counters and flags belong to the calling thread, while the text's size and layout are shared
 * with the write thread, which updates them once a whole text is written.
 */
#include "StoreEngine.h"

#include "BackgroundWriter.h"
#include "StoreJournal.h"

#include <algorithm>
#include <mutex>

namespace tallowmark {

// Guarded by its mutex, since the write thread fills it while the calling thread reads it. count,
// listEnd and chunkStarts mean something only while known is true.
struct StoreEngine::Layout {
  std::mutex mutex;
  bool known = false;
  size_t count = 0; // the records it holds
  std::vector<size_t> chunkStarts;
  size_t listEnd = 0;
};

// At least one record per chunk, because unchangedPrefix divides by this number.
StoreEngine::StoreEngine(size_t recordsPerChunk, QObject *writerParent)
    : m_recordsPerChunk(std::max<size_t>(recordsPerChunk, 1)),
      m_writer(std::make_unique<BackgroundWriter>(writerParent)),
      m_writeHook(std::make_shared<std::function<void(const QString &, size_t)>>()),
      m_textBytes(std::make_shared<std::atomic<size_t>>(0)), m_layout(std::make_shared<Layout>()) {}

StoreEngine::~StoreEngine() = default;

StoreEngine::Opened StoreEngine::open(const QString &textPath, std::optional<std::string_view> given,
                                      std::shared_ptr<const void> owner) {
  // This also leaves the engine closed if load throws, so append and compact then return without
  // writing.
  close();
  if (!m_journal || m_journal->textPath() != textPath)
    m_journal = std::make_shared<StoreJournal>(textPath);
  StoreJournal::Loaded loaded = m_journal->load(given, std::move(owner));
  Opened out;
  m_textBytes->store(loaded.text ? loaded.text->size() : 0);
  if (loaded.text) {
    out.text = std::make_shared<MappedText>(std::move(*loaded.text));
  }
  out.header = std::move(loaded.header);
  out.records = std::move(loaded.records);
  out.inParts = loaded.inParts;
  // Replayed records are not in the text yet, so a flush folds them in even when nothing else
  // changed.
  m_journalRecords = !out.records.empty();
  m_needWhole = loaded.untidy;
  return out;
}

void StoreEngine::setReadLayout(size_t records, size_t listEnd) {
  std::lock_guard lock(m_layout->mutex);
  // A list end beyond the text's size leaves the layout unknown, and the next whole write then
  // counts as rewriting everything.
  m_layout->known = listEnd <= m_textBytes->load();
  m_layout->count = records;
  m_layout->listEnd = listEnd;
}

void StoreEngine::opened(bool recordsDropped) {
  if (recordsDropped)
    m_needWhole = true;
  m_journalBytes = m_journal->journalBytes();
  auto journal = m_journal;
  auto hook = m_writeHook;
  // The lambda shares ownership of this journal, so an append still running stays valid if a later
  // open moves to another path.
  m_writer->setAppend([journal, hook](const std::string &bytes) {
    if (*hook)
      (*hook)(QStringLiteral("journal"), bytes.size());
    journal->append(bytes);
  });
  m_open = true;
}

void StoreEngine::close() {
  // A write still waiting holds the old content.
  m_writer->dropPending();
  m_open = false;
  m_needWhole = true;
  m_journalBytes = 0;
  m_journalRecords = false;
  m_headChangedSinceWhole = false;
  m_firstChangeSinceWhole = SIZE_MAX;
  std::lock_guard lock(m_layout->mutex);
  m_layout->known = false;
  m_layout->chunkStarts.clear();
}

// Zero is the cautious answer, given when the head changed or the layout is unknown: nothing is
// counted as kept.
size_t StoreEngine::unchangedPrefix() const {
  if (m_headChangedSinceWhole)
    return 0;
  std::lock_guard lock(m_layout->mutex);
  if (!m_layout->known)
    return 0;
  if (m_firstChangeSinceWhole >= m_layout->count)
    return m_layout->listEnd; // only added records and the tail
  // With 100 records per chunk and the first change at record 250, this is chunk 2, so the bytes
  // before chunkStarts[2] count as unchanged. After setReadLayout no chunk starts are known, and a
  // changed record gives 0.
  const size_t chunk = m_firstChangeSinceWhole / m_recordsPerChunk;
  return chunk < m_layout->chunkStarts.size() ? m_layout->chunkStarts[chunk] : 0;
}

bool StoreEngine::wholeDue() const {
  if (m_needWhole || !m_writer->lastError().isEmpty())
    return true;
  const size_t rewrite = CompactionRule::rewriteBytes(m_textBytes->load(), unchangedPrefix());
  return CompactionRule::current().due(m_journalBytes, rewrite);
}

void StoreEngine::append(std::string lines) {
  if (!m_open || lines.empty())
    return;
  m_journalBytes += lines.size();
  m_journalRecords = true;
  m_writer->submitAppend(std::move(lines));
}

// The change tracking restarts when the write is handed over, not when it ends, so changes made
// meanwhile count against the new text. If the write fails, the writer's last error makes wholeDue
// true again.
void StoreEngine::compact(std::function<Whole()> encode, std::string header, size_t records,
                             const char *reason) {
  if (!m_open)
    return;
  m_needWhole = false;
  m_journalBytes = header.size() + 64;
  m_journalRecords = false;
  m_headChangedSinceWhole = false;
  m_firstChangeSinceWhole = SIZE_MAX;
  auto journal = m_journal;
  auto hook = m_writeHook;
  auto textBytes = m_textBytes;
  auto layout = m_layout;
  const QString what = QString::fromLatin1(reason);
  // Captures shared pointers and copies rather than the engine, so the write thread stays off the
  // members that the calling thread changes.
  m_writer->submitWhole([encode = std::move(encode), header = std::move(header), journal, hook, textBytes,
                         layout, records, what] {
    Whole whole = encode();
    // Told the bytes it writes: the parts that changed and the journal's header.
    journal->writeWhole(whole.text, header, [&](size_t bytes) {
      if (*hook)
        (*hook)(what, bytes);
    });
    // Reached only when writeWhole returned; a throw leaves the size and layout of the earlier
    // text.
    textBytes->store(whole.text.size());
    std::lock_guard lock(layout->mutex);
    layout->known = true;
    layout->count = records;
    layout->chunkStarts = std::move(whole.chunkStarts);
    layout->listEnd = whole.listEnd;
  });
}

// The first wait settles the writes under way, so that hasUnsaved then tells how they ended.
bool StoreEngine::flush(bool changed, const std::function<void(const char *reason)> &whole) {
  m_writer->waitIdle();
  if (changed || m_writer->hasUnsaved() || m_journalRecords)
    whole(changed || m_writer->hasUnsaved() ? "text" : "compaction");
  return m_writer->waitIdle();
}

bool StoreEngine::wait() {
  return m_writer->waitIdle();
}

QCoro::Task<void> StoreEngine::saved() {
  return m_writer->saved();
}

bool StoreEngine::hasUnsaved() const {
  return m_writer->hasUnsaved();
}

QString StoreEngine::lastError() const {
  return m_writer->lastError();
}

void StoreEngine::setRetry(std::function<void()> retry) {
  m_writer->setRetry([this, retry = std::move(retry)] {
    // Set before the callback runs, so that a wholeDue asked inside it is already true.
    m_needWhole = true;
    if (retry)
      retry();
  });
}

void StoreEngine::setWriteHookForTesting(std::function<void(const QString &, size_t)> hook) {
  // The write thread reads the hook without a lock, so it has to be idle while the hook is
  // replaced.
  m_writer->waitIdle();
  *m_writeHook = std::move(hook);
}

} // namespace tallowmark
