/*
 * Answers the main window's fill interface by forwarding to the fill service, and registers the
 * settings page and the key rotation callback beside it. Window hooks go two ways: to the request
 * handler for its decider, and into the service as its suspend and error callbacks. Install before
 * a window sets its hooks, because the handler they need is created then.
 */
#include "FillServiceWiring.h"

#include "FillRequestWiring.h"

#include "fill/FillService.h"
#include "fill/FillWiring.h"
#include "fill/ui/BrowsersPage.h"
#include "fill/ui/UnpairPrompt.h"
#include "identity/flows/IdentityKeyRotation.h"
#include "settings/ui/SettingsPages.h"

#include <memory>

namespace tallowmark {

namespace {

class ServiceFillWiring : public FillWiring {
public:
  void setWindowHooks(std::optional<FillWindowHooks> hooks) override {
    setFillRequestHooks(hooks);
    auto &service = fill::FillService::instance();
    if (!hooks) {
      // The old callbacks hold a copy of the closed window's hooks, so both are dropped here.
      service.onSuspended = nullptr;
      service.onError = nullptr;
      return;
    }
    const FillWindowHooks h = *hooks;
    service.onSuspended = [h](const fill::BrowserGrant &grant) {
      // Asked for at each suspension; without a context only the label goes to the window's own
      // hook, if set.
      QObject *context = h.context ? h.context() : nullptr;
      if (context)
        promptUnpairSuspended(context, grant);
      else if (h.suspended)
        h.suspended(grant.label);
    };
    service.onError = [h](const QString &message) {
      if (h.error)
        h.error(message);
    };
  }
  QCoro::Task<void> attachFromIdentities(IdentityController &identities) override {
    co_await fill::FillService::instance().attachFromIdentities(identities);
  }
  void start() override { fill::FillService::instance().start(); }
};

} // namespace

void installFillServiceWiring() {
  FillWiring::setInstance(std::make_shared<ServiceFillWiring>());
  registerSettingsPage(SettingsSection::browsers, [](QWidget *) { return new BrowsersPage; });
  setBrowserKeysChanged([](const QString &dir, const QByteArray &oldPrimary) {
    return fill::FillService::instance().afterRotation(dir, oldPrimary);
  });
  installFillRequests();
}

} // namespace tallowmark
