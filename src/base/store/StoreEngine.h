// The storage engine under a store whose stored text is a head, a long list of records in
// chunks of recordsPerChunk, and a tail. It opens the text (the single file or its parts,
// mapped) with the records of its journal to replay, appends each batch of changes to the
// journal as one line, compacts the journal into a whole new text when the compaction rule
// says so (and at flush), and writes on a thread of its own. It knows no record's form: the
// store above it encodes the lines and the text and reads them back.
#pragma once

#include "CompactionRule.h"
#include "MappedText.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowmark {

class BackgroundWriter;
class StoreJournal;

class StoreEngine {
public:
  // writerParent: the object the write thread's results are delivered on.
  StoreEngine(size_t recordsPerChunk, QObject *writerParent);
  ~StoreEngine();
  StoreEngine(const StoreEngine &) = delete;
  StoreEngine &operator=(const StoreEngine &) = delete;

  struct Opened {
    std::shared_ptr<MappedText> text; // null: no stored text
    std::string header;               // the journal's first line, read also when its records are stale
    std::vector<std::string> records; // the journal's lines to replay, in order
    bool inParts = false;             // written by this engine: the list ends where its tail begins
  };
  // Opens the text at textPath, first dropping every write still waiting (the stored text
  // replaces what they held). given/owner: the bytes of the text's single file as the caller
  // holds them (see StoreJournal::load). Throws platform::IoError when a file exists but cannot
  // be read; then nothing is written until a later open succeeds.
  Opened open(const QString &textPath, std::optional<std::string_view> given = std::nullopt,
              std::shared_ptr<const void> owner = {});
  // Where a text read in parts holds its list: its records and where the list ends (the text's
  // size less its tail). Told before the records are replayed.
  void setReadLayout(size_t records, size_t listEnd);
  // The records are replayed; recordsDropped: one could not be read and the rest was dropped.
  // From now on changes are written.
  void opened(bool recordsDropped);
  // Closes the text: nothing waiting is written, nothing later until the next open.
  void close();

  // What the changes since the last whole text touched, for what a whole write would rewrite.
  void headChanged() { m_headChangedSinceWhole = true; }
  void recordChanged(size_t position) {
    m_firstChangeSinceWhole = std::min(m_firstChangeSinceWhole, position);
  }
  // The next write must be whole (a removal, a failed write).
  void needWhole() { m_needWhole = true; }
  // Whether the next change goes as a whole text: asked for, after a failed write (space that
  // came back is used at once, not at the back-off's retry), or when the rule says the journal
  // has grown past what a whole write would rewrite.
  bool wholeDue() const;

  // Appends one batch of changes, complete lines, to the journal.
  void append(std::string lines);
  // A whole text, made on the write thread: the text and where its chunks begin and its list ends.
  struct Whole {
    std::string text;
    std::vector<size_t> chunkStarts;
    size_t listEnd = 0;
  };
  // Writes a whole text of `records` records in place of text and journal; header: the new
  // journal header's JSON object. reason: "text" when it carries changes, "compaction" when it
  // only folds the journal in (told to the write hook).
  void compact(std::function<Whole()> encode, std::string header, size_t records, const char *reason);
  // Waits for the write thread; when `changed`, something is unsaved or the journal holds records,
  // calls whole(reason) to write a whole text, then waits for it. False when a write failed.
  bool flush(bool changed, const std::function<void(const char *reason)> &whole);

  // Waits on the calling thread until everything handed over is written, folding nothing in.
  // False when a write failed.
  bool wait();
  // Completes when everything handed over is on disk; throws platform::IoError of a failed write.
  QCoro::Task<void> saved();
  bool hasUnsaved() const;
  QString lastError() const;
  bool isOpen() const { return m_open; }
  // Called on the writer parent's thread when a failed write's back-off has passed, after the
  // next write was made whole.
  void setRetry(std::function<void()> retry);
  // Called on the write thread before each write with its size ("journal" for an append, the
  // reason of a whole write); a throw fails that write.
  void setWriteHookForTesting(std::function<void(const QString &what, size_t bytes)> hook);

private:
  // The bytes at the start of the text on disk that the next whole text repeats as they are.
  size_t unchangedPrefix() const;

  const size_t m_recordsPerChunk;
  std::shared_ptr<StoreJournal> m_journal;
  std::unique_ptr<BackgroundWriter> m_writer;
  std::shared_ptr<std::function<void(const QString &, size_t)>> m_writeHook;
  bool m_open = false;
  bool m_needWhole = true;
  size_t m_journalBytes = 0;
  bool m_journalRecords = false; // the journal holds changes that the text does not
  std::shared_ptr<std::atomic<size_t>> m_textBytes;
  // Where the text on disk holds what: the offset of each chunk of records and of the end of
  // the list. Known for a text this engine wrote.
  struct Layout;
  std::shared_ptr<Layout> m_layout;
  bool m_headChangedSinceWhole = false;
  size_t m_firstChangeSinceWhole = SIZE_MAX;
};

} // namespace tallowmark
