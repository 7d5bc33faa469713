// The chat store as a start finds it after a whole write and later changes: its text in parts,
// and the journal's records, replayed on top of it, after a header that names the parts. The
// input is the text, a line "~~~" and the records.
#include "FuzzSupport.h"

#include "Waits.h"

#include "base/store/StoreJournal.h"
#include "messaging/MessagingStore.h"
#include "platform/Preferences.h"

#include <QCoreApplication>
#include <QDir>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  static QCoreApplication app(*argc, *argv);
  // The store says why it drops a text or a record on every such input.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
  platform::Preferences::instance().setStorageDirForTesting(fuzz::scratch() + QStringLiteral("/prefs"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace tallowmark;
  const QList<QByteArray> cut = fuzz::splitAt(fuzz::bytes(data, size), "\n~~~\n");
  const QByteArray text = cut.value(0).left(qsizetype(StoreJournal::kPartBytes));
  const QByteArray records = cut.mid(1).join("\n~~~\n");
  platform::Preferences &prefs = platform::Preferences::instance();
  const StoreJournal files(prefs.filePathOf(QString::fromLatin1(MessagingStore::kStorageKey)));
  QDir(prefs.storageDir()).removeRecursively();
  QByteArray header = "{\"journal\":1,\"parts\":[";
  if (!text.isEmpty()) {
    fuzz::writeFile(files.partsPath() + QStringLiteral("/1-0"), text);
    header += "[\"1-0\"," + QByteArray::number(text.size()) + "]";
  }
  header += "],\"size\":" + QByteArray::number(text.size()) + "}\n";
  fuzz::writeFile(files.journalPath(), header + records);
  MessagingStore &store = MessagingStore::instance();
  store.resetForTesting();
  testsupport::waitFor(store.load());
  return 0;
}
