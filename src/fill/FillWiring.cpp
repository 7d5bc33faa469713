/*
 * Holds the process-wide fill implementation and drives it for a window: hooks first, then the
 * attach, then the service start. Attaches share one lock, and a sequence number per window drops
 * those that were overtaken while waiting.
 */
#include "FillWiring.h"

#include "base/ErrorText.h"
#include "identity/IdentityController.h"
#include "platform/Coroutines.h"

#include <QDebug>
#include <QPointer>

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
  // Null brings the do-nothing default back, so instance() always has an object to return.
  installed() = impl ? std::move(impl) : std::make_shared<NoFill>();
}

FillAttach::FillAttach(QObject *parent) : QObject(parent) {}

// Without hooks the service denies requests by itself.
FillAttach::~FillAttach() {
  FillWiring::instance().setWindowHooks(std::nullopt);
}

QCoro::Task<void> FillAttach::start(FillWindowHooks hooks) {
  FillWiring::instance().setWindowHooks(std::move(hooks));
  co_await attach();
  // Reached even after a failed attach, because attach() catches standard exceptions itself.
  FillWiring::instance().start();
}

QCoro::Task<void> FillAttach::attach() {
  QPointer<FillAttach> self(this);
  const quint64 seq = ++m_seq;
  // One service: the attaches of every window wait in one line.
  static AsyncLock attaching;
  co_await attaching.lock();
  AsyncLockGuard guard(attaching);
  // With calls 1, 2 and 3 made while 1 holds the lock, 2 finds m_seq at 3 and leaves, and 3
  // attaches.
  if (!self || seq != m_seq)
    co_return;
  try {
    co_await FillWiring::instance().attachFromIdentities(IdentityController::instance());
  } catch (const std::exception &e) {
    qDebug().noquote() << QStringLiteral("fill: attach failed: ") + errorText(e);
  }
}

} // namespace tallowmark
