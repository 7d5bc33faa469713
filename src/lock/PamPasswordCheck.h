// The login password of the current user, checked through PAM: the device-owner check of this
// desktop.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace tallowmark {

class PamPasswordCheck {
public:
  // The program's own PAM service when the system has one, else the system's "login".
  static constexpr const char *kOwnService = "tallowmark";
  static constexpr const char *kFallbackService = "login";

  explicit PamPasswordCheck(QString service = defaultService(), QString user = currentUser());

  static QString defaultService();
  // The name of the account this process runs as.
  static QString currentUser();

  QString service() const { return m_service; }
  QString user() const { return m_user; }

  // True when the service's stack accepts the account (PAM starts and its account check
  // passes); nothing is asked and no attempt is counted. Runs on a worker thread.
  QCoro::Task<bool> isUsable() const;
  // True exactly when PAM authenticates the user with the password and the account check
  // passes. Runs on a worker thread; the password is wiped from memory afterwards.
  QCoro::Task<bool> check(QString password) const;

private:
  QString m_service;
  QString m_user;
};

} // namespace tallowmark
