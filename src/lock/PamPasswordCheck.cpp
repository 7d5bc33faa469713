/*
 * Runs one PAM transaction per question on a worker thread and gives the outcome back to the
 * awaiting coroutine. isUsable() and check() both turn the names into bytes, refuse empty ones,
 * and call runPam(), which differs only in whether it gets a password. PAM calls converse() back
 * from inside that transaction, so the strings it answers with must stay alive until pam_end().
 */
#include "PamPasswordCheck.h"

#include <QByteArray>
#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <security/pam_appl.h>

#include <openssl/crypto.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace tallowmark {

namespace {

// Borrowed pointers into the byte arrays of runPam()'s caller; a null password marks the account
// check.
struct Conversation {
  const char *user;
  const char *password;
};

// Answers the stack's prompts: the password where input is hidden, the user name where it is
// shown; messages are ignored. Without a password (the account check) nothing is answered.
int converse(int count, const struct pam_message **messages, struct pam_response **out, void *data) {
  if (count <= 0 || count > PAM_MAX_NUM_MSG)
    return PAM_CONV_ERR;
  const auto *conv = static_cast<const Conversation *>(data);
  // PAM releases the replies with free(), hence calloc and strdup rather than new. The zeroed
  // entries also serve the messages skipped below, which keep a null resp.
  auto *replies = static_cast<pam_response *>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (!replies)
    return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    const char *answer = nullptr;
    switch (messages[i]->msg_style) {
    case PAM_PROMPT_ECHO_OFF:
      answer = conv->password;
      break;
    case PAM_PROMPT_ECHO_ON:
      answer = conv->password ? conv->user : nullptr;
      break;
    default:
      continue;
    }
    // After an error PAM takes over no replies, so the ones made so far are wiped and freed here:
    // a refusal at i = 2 releases entries 0 and 1.
    if (!answer) {
      for (int j = 0; j < i; ++j)
        if (replies[j].resp) {
          OPENSSL_cleanse(replies[j].resp, std::strlen(replies[j].resp));
          std::free(replies[j].resp);
        }
      std::free(replies);
      return PAM_CONV_ERR;
    }
    replies[i].resp = strdup(answer);
    replies[i].resp_retcode = 0;
  }
  *out = replies;
  return PAM_SUCCESS;
}

bool runPam(const QByteArray &service, const QByteArray &user, const QByteArray *password) {
  Conversation data{user.constData(), password ? password->constData() : nullptr};
  const pam_conv conv{&converse, &data};
  pam_handle_t *handle = nullptr;
  int rc = pam_start(service.constData(), user.constData(), &conv, &handle);
  if (rc != PAM_SUCCESS) {
    if (handle)
      pam_end(handle, rc);
    return false;
  }
  // Without a password rc is still PAM_SUCCESS from pam_start(), so the account check runs
  // directly; a failed authentication skips it.
  if (password)
    rc = pam_authenticate(handle, PAM_SILENT);
  if (rc == PAM_SUCCESS)
    rc = pam_acct_mgmt(handle, PAM_SILENT);
  pam_end(handle, rc);
  return rc == PAM_SUCCESS;
}

} // namespace

PamPasswordCheck::PamPasswordCheck(QString service, QString user)
    : m_service(std::move(service)), m_user(std::move(user)) {}

QString PamPasswordCheck::defaultService() {
  if (QFileInfo::exists(QStringLiteral("/etc/pam.d/") + QLatin1String(kOwnService)))
    return QString::fromLatin1(kOwnService);
  return QString::fromLatin1(kFallbackService);
}

QString PamPasswordCheck::currentUser() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd *found = nullptr;
  // A lookup can return 0 and still find no entry, so both are tested. The name points into buffer
  // and is copied before that goes; an empty result makes isUsable() and check() answer false.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return QString::fromLocal8Bit(found->pw_name);
  return QString();
}

QCoro::Task<bool> PamPasswordCheck::isUsable() const {
  const QByteArray service = m_service.toLocal8Bit(), user = m_user.toLocal8Bit();
  if (service.isEmpty() || user.isEmpty())
    co_return false;
  QFuture<bool> done = QtConcurrent::run([service, user] { return runPam(service, user, nullptr); });
  const bool ok = co_await done;
  co_return ok;
}

QCoro::Task<bool> PamPasswordCheck::check(QString password) const {
  const QByteArray service = m_service.toLocal8Bit(), user = m_user.toLocal8Bit();
  if (service.isEmpty() || user.isEmpty() || password.isEmpty())
    co_return false;
  QByteArray secret = password.toUtf8();
  // Captured by reference, because a captured copy would share the buffer and data() below could
  // then detach and wipe only a fresh copy. The wipe has to follow co_await, as the worker reads
  // secret until then.
  QFuture<bool> done = QtConcurrent::run([service, user, &secret] { return runPam(service, user, &secret); });
  const bool ok = co_await done;
  OPENSSL_cleanse(secret.data(), static_cast<size_t>(secret.size()));
  co_return ok;
}

} // namespace tallowmark
