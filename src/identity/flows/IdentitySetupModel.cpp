/*
 * Takes the input of the set-up page through to a listed identity and then tries to publish it.
 * submit refuses bad input before anything is created, then fills the folder of a prepared record
 * with keys and a VLAD, and only then has the controller list it. Connecting and publishing
 * follow, and their errors go into the result instead of undoing the identity. Observers learn of
 * progress through changed().
 */
#include "IdentitySetupModel.h"

#include "base/ErrorText.h"
#include "identity/IdentityController.h"
#include "identity/TmServerClient.h"
#include "peers/PeerNodeController.h"
#include "settings/SettingsController.h"

#include "ambrel/bindings/Operations.h"
#include "ambrel/keys/KeyVault.h"

#include <QDebug>

#include <exception>

namespace tallowmark {

IdentitySetupModel::IdentitySetupModel(QString purpose, bool allowRequest, QObject *parent)
    : QObject(parent), m_purpose(std::move(purpose)), m_allowRequest(allowRequest),
      m_bootstrap(SettingsController::instance().defaultPeer) {}

void IdentitySetupModel::setRequestText(const QString &text) {
  m_requestText = text;
  m_pendingRequest = LoginRequest::tryParse(text);
  emit changed();
}

QString IdentitySetupModel::stepLabel(SetupStep step) {
  switch (step) {
  case SetupStep::generating:
    return QStringLiteral("Generating keys & genesis entry…");
  case SetupStep::connecting:
    return QStringLiteral("Connecting to the network…");
  case SetupStep::publishing:
    return QStringLiteral("Publishing your identity…");
  case SetupStep::form:
    break;
  }
  return QString();
}

void IdentitySetupModel::setStep(SetupStep step) {
  m_step = step;
  emit changed();
}

// Serves both refused input and failed work: it ends the busy state and returns to the form, so
// the user can correct the input and submit again.
void IdentitySetupModel::fail(const QString &text) {
  m_busy = false;
  m_step = SetupStep::form;
  m_error = text;
  emit changed();
}

QCoro::Task<std::optional<IdentitySetupResult>> IdentitySetupModel::submit(std::function<bool()> shownArg) {
  // After the first wait the model's members are touched only when shown() returns true, so the
  // function has to be a copy that lives in the coroutine.
  const std::function<bool()> shown = shownArg;
  if (m_busy)
    co_return std::nullopt;
  const QString name = m_name.trimmed();
  if (name.isEmpty()) {
    fail(QStringLiteral("Enter a name for this identity."));
    co_return std::nullopt;
  }
  // Text that did not parse stops the set-up, while an empty or blank field simply means there is
  // no request.
  if (!m_requestText.trimmed().isEmpty() && !m_pendingRequest) {
    fail(QStringLiteral("The pasted request isn't a Tallowmark request. Clear it, or copy it again from "
                        "the website."));
    co_return std::nullopt;
  }
  // Both are copied before the first wait, so edits made while the set-up runs do not affect it.
  const QString bootstrap = m_bootstrap.trimmed();
  const std::optional<LoginRequest> request = m_pendingRequest;
  m_busy = true;
  m_error.reset();
  setStep(SetupStep::generating);

  auto &identities = IdentityController::instance();
  std::optional<IdentityRecord> record;
  QString dir;
  // co_await is not allowed inside a catch block, so the error is kept here and the clean-up runs
  // after the block.
  std::exception_ptr error;
  try {
    const QString purpose = m_purpose;
    record = co_await identities.prepareIdentity(name, purpose, bootstrap);
    dir = identities.dirForId(record->id);
    const ambrel::GeneratedIdentity generated = co_await ambrel::identity::generateIdentity(dir);
    co_await ambrel::KeyVault::storeGenerated(dir, generated);
    IdentityChanges changes;
    changes.vlad = generated.plog.vlad;
    // Read back from the folder, and it throws when "log/vlad.bin" is missing, so it has to come
    // after the identity was generated.
    changes.vladHex = TmServerClient::vladHex(dir);
    const IdentityRecord complete = record->copyWith(changes);
    co_await identities.addPrepared(complete);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    // No record means prepareIdentity itself failed, which leaves no id to discard.
    if (record) {
      try {
        const QString id = record->id;
        co_await identities.discardPrepared(id);
      } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("setup: could not remove the half-made identity: ") +
                                  errorText(e);
      }
    }
    if (shown())
      fail(errorText(error, QStringLiteral("your change")));
    co_return std::nullopt;
  }

  // The first identity of an installation moves the full peer out of its fallback folder; the
  // publish below goes through that peer when it is the bootstrap, so it waits for the move.
  co_await PeerNodeController::instance().followActiveIdentity();

  std::optional<QString> publishError;
  // An emptied field is not replaced by the default peer here; the identity stays, unpublished.
  if (bootstrap.isEmpty()) {
    publishError = QStringLiteral("No bootstrap peer set — not published.");
  } else {
    try {
      if (shown())
        setStep(SetupStep::connecting);
      co_await ambrel::net::netConnect(dir, bootstrap);
      if (shown())
        setStep(SetupStep::publishing);
      co_await ambrel::net::netPublishIdentity(dir);
    } catch (const std::exception &e) {
      publishError = errorText(e);
    }
  }
  // The identity remains listed in this case; only the result is dropped.
  if (!shown())
    co_return std::nullopt;
  m_busy = false;
  m_step = SetupStep::form;
  emit changed();
  IdentitySetupResult result;
  result.record = *record;
  result.publishError = publishError;
  result.pendingRequest = request;
  co_return result;
}

} // namespace tallowmark
