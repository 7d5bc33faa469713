// What the user is asked about one browser request, and what they chose.
#pragma once

#include "fill/BrowserGrant.h"
#include "fill/VaultEntry.h"

#include "ambrel/bindings/Records.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tallowmark::fill {

struct FillPrompt {
  ambrel::OpenedRequest request;
  // The requesting browser as it stood when the decision started.
  BrowserGrant grant;
  QString vaultNickname;
  // The vault's logins for the request, most recently used first.
  QList<VaultEntry> matches;
  // No login in matches was ever used (also when there is none).
  bool firstVisit = true;
  // Saves a new login for the request's origin and yields it.
  std::function<QCoro::Task<VaultEntry>(QString username, QString password)> addLogin;
  // Records a wrong code the moment it is entered, so it counts even when the app quits before
  // the decision ends. Called at most once per request.
  std::function<void()> onCodeMismatch;
  std::function<qint64()> clock;
};

enum class FillChoiceKind { approve, deny, codeMismatch, noMatch, save, expired };

struct FillChoice {
  FillChoiceKind kind = FillChoiceKind::deny;
  // Only with approve.
  std::optional<VaultEntry> entry;

  static FillChoice of(FillChoiceKind kind) { return FillChoice{kind, std::nullopt}; }
  static FillChoice approve(const VaultEntry &entry) { return FillChoice{FillChoiceKind::approve, entry}; }
};

QString fillChoiceKindName(FillChoiceKind kind);

class FillDecider {
public:
  virtual ~FillDecider() = default;
  virtual QCoro::Task<FillChoice> decide(FillPrompt prompt) = 0;
  // A decision has ended, its answer sent: work for the next one can be done now, off the path
  // of both.
  virtual void decisionEnded() {}
};

} // namespace tallowmark::fill
