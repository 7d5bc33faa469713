/*
 * Start-up here sets the key store's labels on each call but brings up the core bridge once, with
 * one process-wide flag recording success.
 */
#include "Ambrel.h"

#include "ambrel/bindings/CoreLib.h"
#include "ambrel/keys/SecureKeyStore.h"

namespace ambrel {

namespace {
bool g_initialized = false;
} // namespace

QCoro::Task<void> Ambrel::init() {
  SecureKeyStore::setConfig(SecureKeyConfig{
      QStringLiteral("tallowmark.wrap.v1"),
      QStringLiteral("tallowmark.device.v1"),
      QStringLiteral("com.corvelsystems.tallowmark.wrap"),
      QStringLiteral("com.corvelsystems.tallowmark.device"),
  });
  if (g_initialized)
    co_return;
  co_await CoreLib::instance().init();
  // Reached only when the await did not throw, so a failed start leaves the flag false.
  g_initialized = true;
}

bool Ambrel::initialized() {
  return g_initialized;
}

void Ambrel::resetForTesting() {
  // CoreLib keeps its own state, so a later init needs CoreLib::resetForTesting as well.
  g_initialized = false;
}

} // namespace ambrel
