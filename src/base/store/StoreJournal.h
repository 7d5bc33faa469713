// A stored text with a journal beside it. The text is the store's whole content in its fixed
// form; each later change is appended to the journal as one line, so a change costs what it
// changes. A whole write (compaction) replaces both:
//   1. the text goes to "<text>.tmp" and is synced;
//   2. a fresh journal whose header names that file (inode and size) goes to
//      "<journal>.next" and is synced;
//   3. the text is renamed into place, then the journal, and the folder is synced.
// At load the journal counts only when its header names the text on disk; a "<journal>.next"
// that names it is the journal (the crash fell between the two renames). A journal that names
// another text (a compaction that did not finish, a text written by someone else, as a backup
// restore does) has its records ignored. The last line of a journal may be torn by a crash;
// it is dropped.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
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

  // The stored text as read: its file mapped from the page cache (a text of tens of megabytes
  // costs no copy and no fresh memory), or its bytes where it cannot be mapped.
  class Text {
  public:
    Text() = default;
    ~Text();
    Text(Text &&other) noexcept;
    Text &operator=(Text &&other) noexcept;
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;

    std::string_view view() const {
      return m_map ? std::string_view(m_map, m_size) : std::string_view(m_bytes);
    }
    size_t size() const { return view().size(); }
    // Lets a mapped text's pages leave the process (they stay in the page cache and come back
    // when read again); the view stays valid.
    void releasePages();

  private:
    friend class StoreJournal;
    const char *m_map = nullptr;
    size_t m_size = 0;
    bool m_mapped = false; // else m_map points into the bytes m_owner keeps
    std::shared_ptr<const void> m_owner;
    std::string m_bytes;
  };

  struct Loaded {
    std::optional<Text> text;         // none: no stored text
    std::string header;               // the journal's first line (its JSON object), or empty
    std::vector<std::string> records; // the journal's complete lines after the header
    bool matches = false;             // the journal belongs to this text (else its records are stale)
    bool untidy = false;              // torn, stale or missing: the next write should be whole
  };
  // Throws platform::IoError when a file exists but cannot be read. given: the text's bytes as
  // the caller holds them, in place of a read of its file, when they are the file's bytes now
  // (the caller has just written them there); the result's text keeps `owner`, which holds them.
  Loaded load(std::optional<std::string_view> given = std::nullopt, std::shared_ptr<const void> owner = {});
  // The text's file as load() reads it; none when it does not exist. Throws platform::IoError.
  static std::optional<Text> readText(const QString &path);

  // Replaces text and journal (see above); `header` is the journal header's JSON object
  // without its base, e.g. "{\"receipts\":[]}". Throws platform::IoError.
  void writeWhole(std::string_view text, std::string_view header);
  // Appends complete lines to the journal and syncs it. Throws platform::IoError.
  void append(std::string_view lines);

  QString textPath() const { return m_textPath; }
  QString journalPath() const { return m_journalPath; }
  size_t journalBytes() const { return m_journalBytes; }

  // When a change is written as a whole text instead of a journal line: once the journal has
  // passed both the floor and textShare times the text's size. A whole text costs the text and
  // the journal once more, so a share of 1 keeps the bytes a change causes, its share of the
  // compactions included, to about three times its own line; a smaller share writes more, a
  // larger one keeps more to replay at load.
  struct Compaction {
    size_t floorBytes = 256 * 1024;
    double textShare = 1.0;
    bool due(size_t journalBytes, size_t textBytes) const {
      return journalBytes > floorBytes && double(journalBytes) > textShare * double(textBytes);
    }
  };
  static Compaction compaction();
  // Test seam: other thresholds until reset (none: the defaults).
  static void setCompactionForTesting(std::optional<Compaction> c);

  // Test seam: a read of the stored text fails with this error.
  static void setReadFailureForTesting(std::optional<QString> error);

private:
  void closeJournal();

  QString m_textPath;
  QString m_journalPath;
  int m_fd = -1;
  size_t m_journalBytes = 0;
};

} // namespace tallowmark
