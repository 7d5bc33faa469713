// A stored text with a journal beside it. The text is the store's whole content in its fixed
// form; each later change is appended to the journal as one line, so a change costs what it
// changes. The journal's first line (its header) names the text it belongs to; the lines after
// it are the changes made since that text was written.
//
// On disk, beside the text's file "<name>.<ext>":
//   "<name>.journal"        the journal;
//   "<name>.parts/<g>-<i>"  the text in parts once a whole write has been made (TextParts.h).
//   "<name>.<ext>"          the text as one file: an installation that has not written since
//                           it was made this way, or a text written by someone else (a backup
//                           restore). While it exists it is the text, and the journal counts
//                           only when its header names this file (its inode and size).
// A journal of parts has the header {"journal":1,"parts":[["<g>-<i>",bytes],...],"size":S,...}
// and counts when the text's file does not exist; a part that is missing or of another size
// makes the store unreadable (an error, never an empty store).
//
// A whole write (compaction):
//   1. the parts whose bytes differ from the current text's are written under new names and
//      synced, then the parts' folder;
//   2. a fresh journal naming all the parts goes to "<name>.journal.next" and is synced;
//   3. the text's single file, when there is one, is unlinked and the folder synced;
//   4. "<name>.journal.next" is renamed into place and the folder synced;
//   5. the parts no journal names are deleted.
// At load, with no single file, a "<name>.journal.next" whose header is complete and whose parts
// all exist is the journal (the crash fell after step 2); otherwise it is dropped and the
// journal is the one in place. Before step 3 the single file and its journal are still the
// text; with the single file, a "<name>.journal.next" that names it is its journal (an older
// whole write, which renamed a new single file into place, stopped before its journal's rename).
// A text that is mapped stays as it was read: parts are deleted or replaced, never
// written in place. The last line of a journal may be torn by a crash; it is dropped.
#pragma once

#include "MappedText.h"
#include "TextParts.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowmark {

class StoreJournal {
public:
  // textPath: the stored text's file; the journal is the same path with ".journal" in place
  // of its extension.
  explicit StoreJournal(QString textPath);
  ~StoreJournal();
  StoreJournal(const StoreJournal &) = delete;
  StoreJournal &operator=(const StoreJournal &) = delete;

  static constexpr size_t kPartBytes = textparts::kPartBytes;
  using Text = MappedText;

  struct Loaded {
    std::optional<Text> text;         // none: no stored text
    std::string header;               // the journal's first line (its JSON object), or empty
    std::vector<std::string> records; // the journal's complete lines after the header
    bool matches = false;             // the journal belongs to this text (else its records are stale)
    bool untidy = false;              // torn, stale or missing: the next write should be whole
    bool inParts = false;             // the text was read from its parts (written by writeWhole)
  };
  // Throws platform::IoError when a file exists but cannot be read. given: the bytes of the
  // text's single file as the caller holds them, in place of a read of that file, when they are
  // the file's bytes now (the caller has just written them there); the result's text keeps
  // `owner`, which holds them.
  Loaded load(std::optional<std::string_view> given = std::nullopt, std::shared_ptr<const void> owner = {});

  // The stored text whatever its layout (the single file or the parts), as load() would read
  // it, without settling what a crash left; none when there is none. Throws platform::IoError.
  static std::optional<Text> readStored(const QString &textPath);

  // Replaces text and journal (see above); `header` is the journal header's JSON object
  // without its base, e.g. "{\"receipts\":[]}". Answers the bytes written: the new parts
  // and the journal's header; beforeWriting is told them before the first is written. Throws
  // platform::IoError.
  size_t writeWhole(std::string_view text, std::string_view header,
                    const std::function<void(size_t)> &beforeWriting = {});
  // Appends complete lines to the journal and syncs it. Throws platform::IoError.
  void append(std::string_view lines);

  QString textPath() const { return m_textPath; }
  QString journalPath() const { return m_journalPath; }
  QString partsPath() const { return m_partsPath; }
  size_t journalBytes() const { return m_journalBytes; }

  // Test seam: a read of the stored text fails with this error.
  static void setReadFailureForTesting(std::optional<QString> error);
  // Test seam: a whole write stops as a crash would, throwing platform::IoError, once it has
  // made this many of its steps: 1 one new part written, 2 all of them, 3 the fresh journal
  // under its temporary name, 4 the single file unlinked, 5 the fresh journal in place.
  static void setWholeWriteStopForTesting(std::optional<int> afterStep);

private:
  struct Found;
  static Found find(const QString &textPath, const QString &journalPath, const QString &partsPath,
                    bool settle, std::optional<std::string_view> given = std::nullopt,
                    std::shared_ptr<const void> owner = {});
  void closeJournal();

  QString m_textPath;
  QString m_journalPath;
  QString m_partsPath;
  std::vector<textparts::Part> m_parts; // the text's parts on disk; empty when it is one file or none
  int m_fd = -1;
  size_t m_journalBytes = 0;
};

} // namespace tallowmark
