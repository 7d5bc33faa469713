#include "FillServiceWiring.h"

#include "FillRequestWiring.h"

#include "fill/FillService.h"
#include "shell/FillWiring.h"

#include <memory>

namespace tallowmark {

namespace {

class ServiceFillWiring : public FillWiring {
public:
  void setWindowHooks(std::optional<FillWindowHooks> hooks) override { setFillRequestHooks(hooks); }
  QCoro::Task<void> attachFromIdentities(IdentityController &identities) override {
    co_await fill::FillService::instance().attachFromIdentities(identities);
  }
  void start() override { fill::FillService::instance().start(); }
};

} // namespace

void installFillServiceWiring() {
  FillWiring::setInstance(std::make_shared<ServiceFillWiring>());
  installFillRequests();
}

} // namespace tallowmark
