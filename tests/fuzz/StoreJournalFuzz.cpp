// A stored text with its journal as the next start finds them: the single file or the parts a
// journal's header names, the journal and a journal left by a whole write that stopped. The
// input holds the files' contents in this order, cut at lines "~~~"; a content of "!" (or one
// past the input's end) leaves that file out.
#include "FuzzSupport.h"

#include "base/store/StoreJournal.h"
#include "platform/AtomicFile.h"

#include <QDir>
#include <QList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace tallowmark;
  const QString dir = fuzz::scratch() + QStringLiteral("/store");
  const QString text = dir + QStringLiteral("/chats.json");
  static const QStringList files = {
      text,
      dir + QStringLiteral("/chats.journal"),
      dir + QStringLiteral("/chats.journal.next"),
      dir + QStringLiteral("/chats.parts/1-0"),
      dir + QStringLiteral("/chats.parts/1-1"),
      dir + QStringLiteral("/chats.parts/2-0"),
  };
  const QList<QByteArray> contents = fuzz::splitAt(fuzz::bytes(data, size), "\n~~~\n");
  QDir().mkpath(dir);
  for (qsizetype i = 0; i < files.size() && i < contents.size(); ++i) {
    if (contents[i] != "!")
      fuzz::writeFile(files[i], contents[i]);
  }
  try {
    (void)StoreJournal::readStored(text);
    StoreJournal journal(text);
    const StoreJournal::Loaded loaded = journal.load();
    if (loaded.text)
      (void)loaded.text->view();
  } catch (const platform::IoError &) {
  }
  QDir(dir).removeRecursively();
  return 0;
}
