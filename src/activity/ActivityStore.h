// The sign-in and signing history, newest first, kept under one preference key.
#pragma once

#include "base/store/StoredJson.h"

#include "platform/Clock.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tallowmark {

enum class AuthStatus { approved, denied, failed, pending };
enum class SignKind { document, email, entry, payment };

QString authStatusName(AuthStatus s);
QString signKindName(SignKind k);

struct AuthEvent {
  std::optional<QString> id; // entries without one cannot be updated
  QString relyingParty;
  LocalTime time;
  AuthStatus status = AuthStatus::approved;
  std::optional<QString> detail;

  AuthEvent copyWith(const std::optional<QString> &newDetail, AuthStatus newStatus) const;

  bool operator==(const AuthEvent &) const = default;
};

struct SignEvent {
  QString title;
  LocalTime time;
  SignKind kind = SignKind::entry;
  std::optional<QString> subtitle;

  bool operator==(const SignEvent &) const = default;
};

class ActivityStore : public QObject {
  Q_OBJECT
public:
  static ActivityStore &instance();
  static constexpr const char *kStorageKey = "tm_activity_v1";

  QCoro::Task<void> load();
  // A stored text that cannot be read (not one that is absent) leaves the history read-only:
  // nothing is written over the file, and every change fails with the read error before it
  // changes anything; once the file can be read it is loaded again by itself.
  // Each change saves (when loaded) and then notifies; a failed save fails the change with a
  // StoreError, which is also reported (StoreProblems); the change stays in memory without a
  // notification and is written with the next change or when the disk takes it again.
  QCoro::Task<void> addAuth(const AuthEvent &event);
  QCoro::Task<bool> updateAuth(const QString &id, const std::optional<QString> &detail, AuthStatus status);
  // The newest entry with that id for which which() holds; false when there is none.
  QCoro::Task<bool> updateAuthWhere(const QString &id, std::function<bool(const AuthEvent &)> which,
                                    const std::optional<QString> &detail, AuthStatus status);
  QCoro::Task<void> addSign(const SignEvent &event);

  QList<AuthEvent> auth() const { return m_auth; }
  QList<SignEvent> sign() const { return m_sign; }

  QString encode() const;
  // Writes what a failed save left unsaved (at quit); true when nothing is left unsaved.
  bool flush();
  bool readOnly() const { return m_file.readOnly(); }
  void resetForTesting();

signals:
  void changed();

private:
  ActivityStore();
  void save();
  void refuseWhileReadOnly() const;

  bool m_loaded = false;
  StoredJson m_file;
  QList<AuthEvent> m_auth;
  QList<SignEvent> m_sign;
  // The stored message entries, each exactly as its bytes were read.
  std::vector<std::string> m_messages;
};

} // namespace tallowmark
