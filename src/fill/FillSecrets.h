// How browser fill reads an identity's secrets.
#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

namespace tallowmark::fill {

class FillSecrets {
public:
  virtual ~FillSecrets() = default;
  virtual QCoro::Task<QByteArray> primary() = 0;
  virtual QCoro::Task<QByteArray> encrypt() = 0;
};

// The key vault of one folder, read anew on every call.
class KeyVaultSecrets : public FillSecrets {
public:
  explicit KeyVaultSecrets(QString dir) : m_dir(std::move(dir)) {}
  QCoro::Task<QByteArray> primary() override;
  QCoro::Task<QByteArray> encrypt() override;

private:
  QString m_dir;
};

} // namespace tallowmark::fill
