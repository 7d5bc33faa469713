/*
 * Holds the one FillWiring the process uses, starting with a stand-by whose methods do nothing, so
 * callers can use instance() before setInstance has installed an implementation.
 */
#include "FillWiring.h"

namespace tallowmark {

namespace {
class NoFill : public FillWiring {
public:
  void setWindowHooks(std::optional<FillWindowHooks>) override {}
  QCoro::Task<void> attachFromIdentities(IdentityController &) override { co_return; }
  void start() override {}
};

std::shared_ptr<FillWiring> &installed() {
  static std::shared_ptr<FillWiring> impl = std::make_shared<NoFill>();
  return impl;
}
} // namespace

FillWiring &FillWiring::instance() {
  return *installed();
}

void FillWiring::setInstance(std::shared_ptr<FillWiring> impl) {
  // A null argument brings the do-nothing object back, so instance() has something to dereference.
  // Replacing the object drops this owner's share, so a reference obtained earlier should not be
  // kept across the call.
  installed() = impl ? std::move(impl) : std::make_shared<NoFill>();
}

} // namespace tallowmark
