#include "FillServiceWiring.h"

#include "FillRequestWiring.h"

#include "fill/FillService.h"
#include "fill/ui/BrowsersPage.h"
#include "fill/ui/UnpairPrompt.h"
#include "identity/flows/IdentityKeyRotation.h"
#include "settings/ui/SettingsPages.h"
#include "shell/FillWiring.h"

#include <QDir>
#include <QFileInfo>

#include <memory>
#include <stdexcept>

namespace tallowmark {

namespace {

// The secrets of before a rotation: only the primary one signs the hand-over.
class PreviousSecrets : public fill::FillSecrets {
public:
  explicit PreviousSecrets(QByteArray primary) : m_primary(std::move(primary)) {}
  // Copied first: QCoro moves a co_returned non-const lvalue, which would empty the member.
  QCoro::Task<QByteArray> primary() override {
    const QByteArray secret = m_primary;
    co_return secret;
  }
  QCoro::Task<QByteArray> encrypt() override {
    throw std::logic_error("the previous encryption secret is not kept");
    co_return QByteArray();
  }

private:
  QByteArray m_primary;
};

QString cleanDir(const QString &dir) {
  return QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
}

QCoro::Task<QStringList> browsersAfterRotation(QString dir, QByteArray oldPrimary) {
  auto &service = fill::FillService::instance();
  QStringList labels;
  // Only the attached vault's browsers know this identity; with another attached there is nothing.
  if (service.vault() && cleanDir(service.vault()->dir) != cleanDir(dir))
    co_return labels;
  const std::shared_ptr<fill::FillSecrets> previous = std::make_shared<PreviousSecrets>(oldPrimary);
  const QList<fill::BrowserGrant> repaired = co_await service.keysChanged(previous);
  for (const fill::BrowserGrant &g : repaired)
    labels << g.label;
  co_return labels;
}

class ServiceFillWiring : public FillWiring {
public:
  void setWindowHooks(std::optional<FillWindowHooks> hooks) override {
    setFillRequestHooks(hooks);
    auto &service = fill::FillService::instance();
    if (!hooks) {
      service.onSuspended = nullptr;
      service.onError = nullptr;
      return;
    }
    const FillWindowHooks h = *hooks;
    service.onSuspended = [h](const fill::BrowserGrant &grant) {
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
    return browsersAfterRotation(dir, oldPrimary);
  });
  installFillRequests();
}

} // namespace tallowmark
