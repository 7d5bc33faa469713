// The single bridge entry to the native core.
//
// CoreLib::init opens the core library, checks that it was built from the same function table
// as these bindings (content hash), creates the API object and runs the core's start-up call
// (initApp). The operations of Operations.h reach the core through CoreLib::instance().api().
#pragma once

#include "ambrel/bindings/CoreLibApi.h"
#include "ambrel/bindings/CoreLibApiImpl.h"
#include "CoreLibWire.h"
#include "Errors.h"

#include "bridge/CoreLibrary.h"
#include "bridge/Entrypoint.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <string>

namespace ambrel {

class CoreLib : public platform::bridge::BaseEntrypoint<CoreLibApi, CoreLibApiImpl, CoreLibWire> {
public:
  static CoreLib &instance();

  // Fails with StateError when already initialised (also after a failed initApp), LoadError
  // when the library cannot be opened or bound, StateError on a content-hash mismatch, and
  // with initApp's own error.
  QCoro::Task<void> init();

  // The API; throws StateError at once when the bridge is not initialised.
  CoreLibApi &api();

  // How the opened library was found; empty for a scripted API or before init.
  std::string libraryDescription() const;

  // The bindings' content hash.
  static int32_t contentHash();

  // Tests: mark the bridge initialised with a scripted API, or forget the state.
  void installApiForTesting(std::shared_ptr<CoreLibApi> api);
  void resetForTesting();
  // Tests: look for the library under other names (defaults: the product's).
  void setLibrarySearchForTesting(const platform::bridge::LibrarySearch &search) { m_search = search; }

private:
  CoreLib() = default;
  platform::bridge::LibrarySearch m_search;
};

// The texts of the state errors.
extern const char *const kNotInitialisedMessage;
extern const char *const kInitialisedTwiceMessage;

} // namespace ambrel
