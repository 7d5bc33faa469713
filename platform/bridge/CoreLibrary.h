// Application side of the bridge platform: finding, opening and binding the core library.
//
// Search order, each step only when the one before found nothing:
//  1. the folder named by AMBREL_CORE_DIR, else "build/core" below the working directory: if
//     "libambrel_core.so" exists there it is opened, and a failure to open it ends the search;
//  2. "libambrel_builder.so" by name;
//  3. "libambrel_core.so" by name (the loader's search path and the caller's run path); if this
//     fails too, the search fails with the loader's error for this name.
// The opened library remembers how it was found; a missing entry point is reported with it.
#pragma once

#include "BridgeAbi.h"

#include <QString>

#include <memory>
#include <stdexcept>
#include <string>

namespace platform::bridge {

class LibraryError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct EntryPoints {
  int32_t (*contentHash)() = nullptr;
  AmbrelBuffer *(*bufferNew)(size_t) = nullptr;
  int (*bufferReserve)(AmbrelBuffer *, size_t) = nullptr;
  void (*bufferFree)(AmbrelBuffer *) = nullptr;
  void (*registerPost)(AmbrelPostFn) = nullptr;
  void (*dispatch)(int32_t, int64_t, AmbrelBuffer *) = nullptr;
  void (*shutdown)() = nullptr;
};

// The names tried, in order. Tests replace them; the defaults are the product's.
struct LibrarySearch {
  QString candidateDir; // empty: the override variable, else the build folder
  QString fileName = QStringLiteral("libambrel_core.so");
  QString builderName = QStringLiteral("libambrel_builder.so");
  QString coreName = QStringLiteral("libambrel_core.so");

  // The folder of step 1 as the environment gives it.
  static QString defaultCandidateDir();
};

class CoreLibrary {
public:
  // Opens the library; throws LibraryError with the loader's error.
  static std::shared_ptr<CoreLibrary> open(const LibrarySearch &search = {});

  CoreLibrary(const CoreLibrary &) = delete;
  CoreLibrary &operator=(const CoreLibrary &) = delete;

  // Looks up every entry point; throws LibraryError naming the first missing one together
  // with how the library was found.
  void bind();
  const EntryPoints &entryPoints() const { return m_entry; }
  bool bound() const { return m_bound; }
  // The name that was opened, then why the earlier candidates were passed over.
  const std::string &description() const { return m_description; }
  void *handle() const { return m_handle; }

private:
  CoreLibrary(void *handle, std::string description)
      : m_handle(handle), m_description(std::move(description)) {}

  // Never closed: the core's threads may outlive any owner of this object.
  void *m_handle;
  std::string m_description;
  EntryPoints m_entry;
  bool m_bound = false;
};

} // namespace platform::bridge
