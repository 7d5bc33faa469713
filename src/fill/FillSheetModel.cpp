/*
 * Carries one fill request from its prompt to a single FillChoice. For an approval the code must
 * match first, by a tap or by four typed digits; approve() then waits for the owner's confirmation
 * before it calls finish(). Denial and expiry end in finish() too, and m_done lets just the first
 * of them report. m_busy keeps approve() and saveNewLogin() from overlapping, since both suspend
 * while they wait. State changes are announced through changed(), after which a view can read the
 * getters again.
 */
#include "fill/FillSheetModel.h"

#include "base/ErrorText.h"
#include "fill/FillOrigin.h"
#include "fill/Punycode.h"
#include "fill/VaultEntry.h"

#include "platform/Timer.h"

#include <QPointer>

#include <exception>

namespace tallowmark::fill {

// m_matches is filled from m_prompt, not from the moved-from parameter; this relies on m_prompt
// being declared before it.
FillSheetModel::FillSheetModel(FillPrompt prompt, FillCodeEntry codeEntry, Confirm confirm, Report finish,
                               Report mismatch, QObject *parent)
    : QObject(parent), m_prompt(std::move(prompt)), m_codeEntry(codeEntry), m_confirm(std::move(confirm)),
      m_finish(std::move(finish)), m_reportMismatch(std::move(mismatch)), m_matches(m_prompt.matches) {
  if (!m_matches.isEmpty())
    m_selected = m_matches.first();
  m_remaining = m_prompt.request.expires - m_prompt.clock();
  m_timer = new Timer(this);
  m_timer->start(1000, [this] { tick(); });
}

FillSheetModel::~FillSheetModel() = default;

bool FillSheetModel::isSave() const {
  return m_prompt.request.kind == QLatin1String("save");
}

bool FillSheetModel::unsupported() const {
  return m_prompt.request.kind == QLatin1String("totp");
}

// A sign-in also needs a selected login, a save does not, and a "totp" request can never be
// approved.
bool FillSheetModel::canApprove() const {
  return m_codeConfirmed && !m_busy && !m_mismatch && !unsupported() && (isSave() || m_selected.has_value());
}

namespace {

// The site as the policy and matching saw it: a name typed in Unicode is shown through its ACE
// form, so its "Punycode:" line appears like that of a site sent in ACE.
QString aceSite(const QString &rpId) {
  // A name without a canonical form is kept as it came.
  return canonicalHost(rpId).value_or(rpId);
}

} // namespace

QString FillSheetModel::site() const {
  return plainText(hostToUnicode(aceSite(m_prompt.request.site)));
}

QString FillSheetModel::titleLine() const {
  return isSave() ? QStringLiteral("Save login for") : QStringLiteral("Sign in to");
}

std::optional<QString> FillSheetModel::punycodeNote() const {
  const QString ace = aceSite(m_prompt.request.site);
  if (!isIdnHost(ace))
    return std::nullopt;
  return QStringLiteral("Punycode: ") + plainText(ace);
}

QString FillSheetModel::originText() const {
  const QString origin = m_prompt.request.origin;
  const QString host = originHost(origin);
  const std::optional<QString> normal = normalizeOrigin(origin);
  if (host.isEmpty() || !normal)
    return plainText(origin);
  // The normal form holds the host in its canonical (ACE) form right after the scheme.
  QString shown = *normal;
  // The search starts at "://" so that a short host such as "s" is not found inside "https".
  const qsizetype at = shown.indexOf(host, shown.indexOf(QLatin1String("://")));
  if (at >= 0)
    shown.replace(at, host.size(), hostToUnicode(host));
  return plainText(shown);
}

std::optional<QString> FillSheetModel::originAceHost() const {
  const QString host = originHost(m_prompt.request.origin);
  // Shown only when the origin's ACE name differs from the site's, which punycodeNote() already
  // gives.
  if (!isIdnHost(host) || host == aceSite(m_prompt.request.site))
    return std::nullopt;
  return QStringLiteral("(") + plainText(host) + QStringLiteral(")");
}

QString FillSheetModel::sourceLine() const {
  return QStringLiteral("from ") + plainText(m_prompt.grant.label) + QStringLiteral(" · ") +
         plainText(m_prompt.vaultNickname);
}

QString FillSheetModel::pageTitle() const {
  return plainText(m_prompt.request.pageTitle);
}

QString FillSheetModel::saveUsername() const {
  return plainText(m_prompt.request.username.value_or(QString()));
}

QString FillSheetModel::saveQuestion() const {
  const QString username = m_prompt.request.username.value_or(QString());
  for (const VaultEntry &e : m_matches) {
    // The raw names are compared, exactly and with case; plainText() is for display only. A
    // request without a username counts as an empty one.
    if (e.username == username)
      return QStringLiteral("Update the saved password for ") + plainText(username) + QStringLiteral(" on ") + site() +
             QStringLiteral("?");
  }
  return QStringLiteral("Save login for ") + site() + QStringLiteral("?");
}

QString FillSheetModel::countdownText(qint64 remaining) {
  if (remaining < 1)
    return QStringLiteral("expired");
  // Seconds are padded to two digits: 125 gives "expires in 2:05".
  return QStringLiteral("expires in %1:%2").arg(remaining / 60).arg(remaining % 60, 2, 10, QLatin1Char('0'));
}

QString FillSheetModel::countdownText() const {
  return countdownText(m_remaining);
}

QString FillSheetModel::entryLabel(const VaultEntry &entry) const {
  return plainText(entry.username) + QStringLiteral("  ·  ") + plainText(entry.displaySite());
}

QString FillSheetModel::leftLabel() const {
  return m_mismatch ? QStringLiteral("Close") : QStringLiteral("Deny");
}

QString FillSheetModel::rightLabel() const {
  return isSave() ? QStringLiteral("Save") : QStringLiteral("Approve");
}

// An id that is not among the matches leaves the selection as it was.
void FillSheetModel::select(const QString &entryId) {
  for (const VaultEntry &e : m_matches) {
    if (e.id == entryId) {
      m_selected = e;
      emit changed();
      return;
    }
  }
}

void FillSheetModel::setAdding(bool adding) {
  if (m_done || m_busy || m_adding == adding)
    return;
  m_adding = adding;
  m_error.reset();
  emit changed();
}

// There is one try: a right or a wrong code blocks every later one. A wrong code leaves the sheet
// open, and deny() then closes it with codeMismatch.
void FillSheetModel::tapCode(const QString &code) {
  if (m_codeConfirmed || m_mismatch || m_done)
    return;
  if (code == m_prompt.request.code) {
    m_codeConfirmed = true;
  } else {
    m_mismatch = true;
    // Counted now: the user may close the sheet, or the app, before anything else happens.
    if (m_prompt.onCodeMismatch)
      m_prompt.onCodeMismatch();
    if (m_reportMismatch)
      m_reportMismatch(FillChoice::of(FillChoiceKind::codeMismatch));
  }
  emit changed();
}

void FillSheetModel::typeChanged(const QString &text) {
  QString digits;
  for (const QChar c : text) {
    if (c >= u'0' && c <= u'9')
      digits.append(c);
  }
  m_typed = digits.left(4);
  emit changed();
  // The separator is put back to fit the request's code: "12 345" keeps the digits 1234 and checks
  // "12-34".
  if (digits.size() >= 4)
    tapCode(digits.left(2) + u'-' + digits.mid(2, 2));
}

QCoro::Task<void> FillSheetModel::approve() {
  if (m_done || !canApprove())
    co_return;
  // The model can be destroyed while the coroutine is suspended, so members may be touched again
  // only after this pointer is checked.
  QPointer<FillSheetModel> self(this);
  const QString reason = (isSave() ? QStringLiteral("Save login for ") : QStringLiteral("Sign in to ")) + site();
  m_busy = true;
  m_error.reset();
  emit changed();
  bool confirmed = false;
  try {
    confirmed = co_await m_confirm(reason);
  } catch (const std::exception &) {
    // A confirmation that throws counts as a refusal.
    confirmed = false;
  }
  // Gone, or denied with Esc while the confirmation ran: its answer no longer counts.
  if (!self || m_done)
    co_return;
  m_busy = false;
  emit changed();
  // A refusal does not end the request: with m_busy cleared, the user can approve again until it
  // expires.
  if (!confirmed)
    co_return;
  if (isSave())
    finish(FillChoice::of(FillChoiceKind::save));
  else if (m_selected)
    finish(FillChoice::approve(*m_selected));
}

void FillSheetModel::deny() {
  // The mismatch comes first, so closing the sheet after a wrong code is not reported as a plain
  // denial. noMatch is left for a sign-in that has no login to offer.
  if (m_mismatch)
    finish(FillChoice::of(FillChoiceKind::codeMismatch));
  else if (isSave() || !m_matches.isEmpty())
    finish(FillChoice::of(FillChoiceKind::deny));
  else
    finish(FillChoice::of(FillChoiceKind::noMatch));
}

QCoro::Task<void> FillSheetModel::saveNewLogin(QString username, QString password) {
  if (m_done || m_busy)
    co_return;
  const QString name = username.trimmed();
  // Only the username is trimmed; spaces in a password are kept as typed.
  if (name.isEmpty() || password.isEmpty()) {
    m_error = QStringLiteral("Enter a username and a password.");
    emit changed();
    co_return;
  }
  QPointer<FillSheetModel> self(this);
  m_busy = true;
  m_error.reset();
  emit changed();
  std::optional<QString> failure;
  std::optional<VaultEntry> added;
  try {
    // The local copy lives in the coroutine frame, so the function object outlasts the model if
    // the sheet goes away during the wait.
    const auto addLogin = m_prompt.addLogin;
    added = co_await addLogin(name, password);
  } catch (const std::exception &e) {
    failure = errorText(e, QStringLiteral("your change"));
  }
  if (!self)
    co_return;
  m_busy = false;
  if (added) {
    // The new login replaces the whole list and is selected, but approval still needs the
    // confirmed code.
    m_matches = {*added};
    m_selected = *added;
    m_adding = false;
    emit loginAdded();
  } else {
    m_error = QStringLiteral("Couldn't save the login: ") + plainText(failure.value_or(QString()));
  }
  emit changed();
}

void FillSheetModel::tick() {
  if (m_done)
    return;
  // Computed anew from the clock rather than counted down, so late or missed ticks cause no drift.
  m_remaining = m_prompt.request.expires - m_prompt.clock();
  emit changed();
  if (m_remaining < 1)
    finish(FillChoice::of(FillChoiceKind::expired));
}

void FillSheetModel::finish(FillChoice choice) {
  if (m_done)
    return;
  // Set before the signal and the callback, so a call that comes back in from either returns at
  // once. m_finish runs last because it may close the sheet.
  m_done = true;
  m_timer->stop();
  emit changed();
  if (m_finish)
    m_finish(std::move(choice));
}

} // namespace tallowmark::fill
