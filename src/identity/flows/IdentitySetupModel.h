// The state and the submit of the identity set-up page, without its widgets.
#pragma once

#include "identity/IdentityRecord.h"
#include "signin/LoginRequest.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tallowmark {

enum class SetupStep { form, generating, connecting, publishing };

struct IdentitySetupResult {
  // As it was made, before its VLAD fields were filled: openers read its nickname.
  IdentityRecord record;
  std::optional<QString> publishError;
  std::optional<LoginRequest> pendingRequest;
};

class IdentitySetupModel : public QObject {
  Q_OBJECT
public:
  IdentitySetupModel(QString purpose, bool allowRequest, QObject *parent = nullptr);

  QString purpose() const { return m_purpose; }
  bool allowRequest() const { return m_allowRequest; }

  QString name() const { return m_name; }
  void setName(const QString &name) { m_name = name; }
  QString requestText() const { return m_requestText; }
  // Reads the request again on every change of the text.
  void setRequestText(const QString &text);
  QString bootstrap() const { return m_bootstrap; }
  void setBootstrap(const QString &bootstrap) { m_bootstrap = bootstrap; }

  const std::optional<LoginRequest> &pendingRequest() const { return m_pendingRequest; }
  bool busy() const { return m_busy; }
  SetupStep step() const { return m_step; }
  const std::optional<QString> &error() const { return m_error; }

  // The identity is listed and made active only once its keys and VLAD are stored, so nobody
  // who follows the identities sees a half-made one; any failure until then removes its folder
  // and leaves the active identity as it was. A failure to connect or publish does not fail
  // the set-up: it is the result's publishError. None when refused or failed (see error()), or
  // when shown() is false by the end.
  QCoro::Task<std::optional<IdentitySetupResult>> submit(std::function<bool()> shown);

  static QString stepLabel(SetupStep step);

signals:
  void changed();

private:
  void setStep(SetupStep step);
  void fail(const QString &text);

  QString m_purpose;
  bool m_allowRequest;
  QString m_name;
  QString m_requestText;
  QString m_bootstrap;
  std::optional<LoginRequest> m_pendingRequest;
  bool m_busy = false;
  SetupStep m_step = SetupStep::form;
  std::optional<QString> m_error;
};

} // namespace tallowmark
