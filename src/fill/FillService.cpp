#include "fill/FillService.h"

#include "fill/FillIdentity.h"
#include "fill/VaultStore.h"

#include "identity/IdentityController.h"

#include <QDebug>

#include <exception>

namespace tallowmark::fill {

FillService &FillService::instance() {
  static FillService service;
  return service;
}

void FillService::resetForTesting() {
  m_vault.reset();
  m_generation = 0;
}

void FillService::detach() {
  m_vault.reset();
  ++m_generation;
  emit changed();
}

QCoro::Task<void> FillService::attachFromIdentities(IdentityController &identities) {
  if (!identities.loaded() || !identities.baseDir())
    co_return;
  // A removed identity's vault must not stay on screen, nor be written into its deleted folder.
  if (m_vault && !identities.byId(m_vault->identityId))
    detach();
  const std::optional<QString> stored = FillIdentity::storedId();
  const std::optional<IdentityRecord> record = FillIdentity::resolve(identities, stored);
  if (!record)
    co_return;
  const QString dir = identities.dirForId(record->id);
  co_await attach(dir, record->id, record->nickname);
}

QCoro::Task<void> FillService::chooseVaultIdentity(IdentityRecord record, IdentityController &identities) {
  FillIdentity::store(record.id);
  const QString dir = identities.dirForId(record.id);
  co_await attach(dir, record.id, record.nickname);
}

QCoro::Task<void> FillService::attach(QString dir, QString identityId, QString nickname) {
  if (m_vault && m_vault->dir == dir && m_vault->nickname == nickname)
    co_return;
  ++m_generation;
  FillVault vault;
  vault.identityId = identityId;
  vault.dir = dir;
  vault.nickname = nickname;
  vault.secrets = std::make_shared<KeyVaultSecrets>(dir);
  vault.store = &VaultStore::forDir(dir);
  m_vault = vault;
  VaultStore *store = vault.store;
  try {
    co_await store->ensureLoaded();
  } catch (const std::exception &e) {
    qDebug().noquote() << "fill: vault unavailable:" << e.what();
  }
  emit changed();
}

} // namespace tallowmark::fill
