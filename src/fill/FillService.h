// The process-wide service of browser fill: which identity's vault is attached.
#pragma once

#include "fill/FillSecrets.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tallowmark {
class IdentityController;
struct IdentityRecord;
} // namespace tallowmark

namespace tallowmark::fill {

class VaultStore;

// The fill context of one attached identity.
struct FillVault {
  QString identityId;
  QString dir;
  QString nickname;
  std::shared_ptr<FillSecrets> secrets;
  VaultStore *store = nullptr;
};

class FillService : public QObject {
  Q_OBJECT

public:
  static FillService &instance();

  const std::optional<FillVault> &vault() const { return m_vault; }
  quint64 generation() const { return m_generation; }

  // Attaches the resolved vault identity; drops the vault when its identity was removed.
  QCoro::Task<void> attachFromIdentities(IdentityController &identities);
  QCoro::Task<void> chooseVaultIdentity(IdentityRecord record, IdentityController &identities);
  QCoro::Task<void> attach(QString dir, QString identityId, QString nickname);

  void resetForTesting();

signals:
  void changed();

private:
  FillService() = default;
  void detach();

  std::optional<FillVault> m_vault;
  quint64 m_generation = 0;
};

} // namespace tallowmark::fill
