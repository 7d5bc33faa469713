/*
 * Builds the one handler for browser requests, ties it to the fill service through a set of
 * callbacks, and swaps its decider as the main window opens and closes. installFillRequests() has
 * to run first, since hooks set without a handler are dropped.
 */
#include "FillRequestWiring.h"

#include "fill/FillRequests.h"
#include "fill/FillService.h"
#include "fill/ui/SheetFillDecider.h"

#include <memory>

namespace tallowmark {

namespace {

std::shared_ptr<fill::FillRequests> &requests() {
  static std::shared_ptr<fill::FillRequests> handler;
  return handler;
}

} // namespace

void installFillRequests() {
  using fill::FillService;
  fill::FillRequestEnv env;
  // Read through the service at every use: tests and the window change its fields later.
  env.clock = [] { return FillService::instance().clock(); };
  env.keysFor = [](fill::FillVault vault) { return FillService::instance().keysFor(vault); };
  env.client = [](const fill::FillVault &vault, const QString &relay) {
    return FillService::instance().client(vault, relay);
  };
  env.notify = [] { FillService::instance().notifyChanged(); };
  // The callback is copied before the call, so replacing the service's field while it runs does
  // not destroy the function being executed.
  env.onSuspended = [](const fill::BrowserGrant &grant) {
    if (const auto callback = FillService::instance().onSuspended)
      callback(grant);
  };
  env.onError = [](const QString &message) {
    if (const auto callback = FillService::instance().onError)
      callback(message);
  };
  env.generation = [] { return FillService::instance().generation(); };
  requests() = std::make_shared<fill::FillRequests>(env);
  FillService::instance().setRequestHandler(requests());
}

void setFillRequestHooks(const std::optional<FillWindowHooks> &hooks) {
  if (!requests())
    return;
  if (!hooks) {
    requests()->decider.reset();
    return;
  }
  // Copied out because the decider can outlive the hooks reference; an empty function is read as
  // an empty setting text.
  const std::function<QString()> setting = hooks->codeEntrySetting;
  requests()->decider = std::make_shared<fill::SheetFillDecider>(hooks->context, [setting] {
    return fill::FillCodeEntry::fromSetting(setting ? setting() : QString());
  });
}

} // namespace tallowmark
