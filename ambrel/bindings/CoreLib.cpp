/*
 * Opens the native core, checks that it matches these bindings and keeps it with its API object in
 * one shared state. init has to finish before operations use api, which throws while that state is
 * empty. Tests can put a scripted API there instead, without a library.
 */
#include "CoreLib.h"

#include "bridge/ContentHash.h"

namespace ambrel {

const char *const kNotInitialisedMessage = "the core bridge has not been initialised: await its "
                                           "initialisation (Ambrel::init) before calling the core";
const char *const kInitialisedTwiceMessage = "the core bridge must not be initialised twice";

CoreLib &CoreLib::instance() {
  // Allocated once and never deleted, so it stays usable while other static objects are destroyed
  // at exit.
  static CoreLib *lib = new CoreLib();
  return *lib;
}

int32_t CoreLib::contentHash() {
  return platform::bridge::kContentHash;
}

QCoro::Task<void> CoreLib::init() {
  if (m_state)
    throw StateError(std::string(kInitialisedTwiceMessage));

  std::shared_ptr<platform::bridge::CoreLibrary> library;
  try {
    library = platform::bridge::CoreLibrary::open(m_search);
    library->bind();
  } catch (const platform::bridge::LibraryError &e) {
    throw LoadError(std::string(e.what()));
  }

  // Compared before any other core call, since differing function tables would make those calls
  // unreliable.
  const int32_t theirs = library->entryPoints().contentHash();
  if (theirs != contentHash())
    throw StateError("the bindings' content hash " + std::to_string(contentHash()) +
                     " differs from the core library's content hash " + std::to_string(theirs) +
                     ": the bindings and the core library are out of sync and must be rebuilt together");

  auto api = std::make_shared<CoreLibApiImpl>(platform::bridge::BaseHandler{}, CoreLibWire(library));
  // Set before the start-up call is awaited, so if that call fails, another init reports a second
  // initialisation.
  m_state = State{library, api};

  co_await api->coreApiIdentityInitApp();
}

CoreLibApi &CoreLib::api() {
  if (!m_state)
    throw StateError(std::string(kNotInitialisedMessage));
  return *m_state->api;
}

std::string CoreLib::libraryDescription() const {
  // A scripted API has a null library, hence the second test.
  return m_state && m_state->library ? m_state->library->description() : std::string();
}

void CoreLib::installApiForTesting(std::shared_ptr<CoreLibApi> api) {
  m_state = State{nullptr, std::move(api)};
}

void CoreLib::resetForTesting() {
  m_state.reset();
  m_search = {};
}

} // namespace ambrel
