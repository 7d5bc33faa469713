// One stored JSON text in one file: read it, keep a text that cannot be understood aside,
// replace it atomically, and say when either fails. A store owns one and decides what the text
// means; this decides what happens around the disk.
//   - A file that does not exist is no text. One that exists but cannot be read (permission
//     denied, a disk error) leaves the store read-only: nothing is written over it, every write
//     fails with the read error, and StoreProblems lists the store as read-only until the file
//     can be read again. It is looked at again every few seconds; once it can be read, the
//     store's reload runs.
//   - A failed write keeps the text as pending; the next write replaces it, and retryPending
//     (run by a back-off timer and at quit) writes it when the disk takes it again. The first
//     failure of a run of them is reported; the caller gets every one as a StoreError.
#pragma once

#include "StoreError.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QTimer;

namespace tallowmark {

class StoredJson {
public:
  // What the file holds: a text, or bytes sealed by the core around one (read as they are).
  enum class Form { text, sealed };

  // path: the file, asked at every read and write (a preference key's file moves with the
  // instance prefix and the test folder). subject: the store's contents in the user's words,
  // as a sentence begins ("Your settings"). logName: the store's name in the debug log.
  StoredJson(std::function<QString()> path, QString subject, const char *logName, Form form = Form::text);
  // The file of a preference key.
  static StoredJson preference(const QString &key, QString subject, const char *logName);
  ~StoredJson();
  // Its retry timer points at it: it stays where it was made.
  StoredJson(const StoredJson &) = delete;
  StoredJson &operator=(const StoredJson &) = delete;

  // The stored text without a leading byte-order mark (sealed bytes as they are), or none when
  // there is none. Never
  // throws: a read error makes the store read-only (see readError) and answers none.
  std::optional<std::string> read();
  // Keeps a text that the store cannot understand beside the file, under
  // "<file>.unreadable-<local time>", before a write can replace it. Never fails: a failure
  // is logged.
  void keepAside(std::string_view text);

  // Replaces the file with text, atomically (platform::writeFileAtomically); missing folders
  // are made. Throws StoreError; the text then stays pending.
  void write(const std::string &text);
  // Removes the file (no text is stored); throws StoreError like write, and a text pending
  // from a failed write is dropped.
  void remove();
  // Writes the pending text, if any; true when nothing is left pending.
  bool retryPending();
  bool hasPending() const;
  // A store that took a failed change back: what waits for the disk becomes text, or nothing.
  // No effect when nothing is pending.
  void replacePending(std::optional<std::string> text);

  // Run once a file that could not be read can be read again (the store loads it).
  void setReload(std::function<void()> reload);
  static constexpr int kRecheckMs = 5000;

  bool readOnly() const;
  const std::optional<StoreError> &readError() const;
  // Forgets the read error and the pending text (a store that is loaded again).
  void reset();

  // Test seam: asked before every read and write of a file; an answer is the system's reason
  // of a failure ("No space left on device"), none lets the operation run. None restores.
  using Fault = std::function<std::optional<std::string>(StoreError::Op op, const QString &path)>;
  static void setFaultForTesting(Fault fault);

private:
  struct State;
  std::unique_ptr<State> m;
};

} // namespace tallowmark
