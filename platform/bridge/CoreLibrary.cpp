/*
 * Finds and opens the core library, then resolves its C entry points in a separate step. open()
 * yields a handle together with a text telling how it was found, and bind() puts that text into
 * its errors. The entry points stay null until bind() has succeeded.
 */
#include "CoreLibrary.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

namespace platform::bridge {

namespace {

std::string loaderError() {
  // Reading the loader's error also clears it, so it is fetched once and kept; null means none was
  // pending.
  const char *e = dlerror();
  return e ? std::string(e) : std::string("unknown loader error");
}

void *openByName(const QString &name, std::string &error) {
  dlerror();
  // RTLD_NOW makes unresolved functions fail here instead of at their first call, and RTLD_LOCAL
  // keeps the library's symbols from serving libraries loaded later.
  void *h = dlopen(QFile::encodeName(name).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!h)
    error = loaderError();
  return h;
}

template <typename Fn>
void lookUp(void *handle, const char *symbol, Fn &slot, const std::string &description) {
  dlerror();
  void *p = dlsym(handle, symbol);
  if (!p)
    throw LibraryError("the core library has no entry point \"" + std::string(symbol) + "\" (" + description +
                       ")");
  slot = reinterpret_cast<Fn>(p);
}

} // namespace

QString LibrarySearch::defaultCandidateDir() {
  const QByteArray dir = qgetenv(AMBREL_OVERRIDE_ENV);
  // A variable set to empty text counts as unset.
  if (!dir.isEmpty())
    return QFile::decodeName(dir);
  return QDir::current().filePath(QStringLiteral(AMBREL_DEV_BUILD_DIR));
}

std::shared_ptr<CoreLibrary> CoreLibrary::open(const LibrarySearch &search) {
  const QString dir =
      search.candidateDir.isEmpty() ? LibrarySearch::defaultCandidateDir() : search.candidateDir;
  const QString candidate = QDir(dir).filePath(search.fileName);
  std::string passedOver;
  std::string error;

  if (QFileInfo::exists(candidate)) {
    // With a slash in the path, dlopen opens exactly this file and does not search for it.
    if (void *h = openByName(QFileInfo(candidate).absoluteFilePath(), error))
      return std::shared_ptr<CoreLibrary>(new CoreLibrary(h, "opened \"" + candidate.toStdString() + "\""));
    throw LibraryError(error);
  }
  passedOver = "\"" + candidate.toStdString() + "\" does not exist";

  if (void *h = openByName(search.builderName, error))
    return std::shared_ptr<CoreLibrary>(
        new CoreLibrary(h, "opened \"" + search.builderName.toStdString() + "\" by name; " + passedOver));
  passedOver += "; \"" + search.builderName.toStdString() + "\" did not open: " + error;

  if (void *h = openByName(search.coreName, error))
    return std::shared_ptr<CoreLibrary>(
        new CoreLibrary(h, "opened \"" + search.coreName.toStdString() + "\" by name; " + passedOver));
  throw LibraryError(error);
}

// Repeated calls return at once, so several wires can share one library. The pointers are gathered
// in a local first: if a lookup throws, m_entry is unchanged and a later call starts over.
void CoreLibrary::bind() {
  if (m_bound)
    return;
  EntryPoints e;
  lookUp(m_handle, AMBREL_SYM_CONTENT_HASH, e.contentHash, m_description);
  lookUp(m_handle, AMBREL_SYM_BUFFER_NEW, e.bufferNew, m_description);
  lookUp(m_handle, AMBREL_SYM_BUFFER_RESERVE, e.bufferReserve, m_description);
  lookUp(m_handle, AMBREL_SYM_BUFFER_FREE, e.bufferFree, m_description);
  lookUp(m_handle, AMBREL_SYM_REGISTER_POST, e.registerPost, m_description);
  lookUp(m_handle, AMBREL_SYM_DISPATCH, e.dispatch, m_description);
  lookUp(m_handle, AMBREL_SYM_SHUTDOWN, e.shutdown, m_description);
  m_entry = e;
  m_bound = true;
}

} // namespace platform::bridge
