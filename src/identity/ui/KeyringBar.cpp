/*
 * Shows an error banner with a retry button while the keyring's state is anything but usable. The
 * shared KeyringStatus drives it: its changed signal runs refresh(), which sets visibility, text
 * and button. A retry marks the bar as asking, permits asking again and starts one key read in a
 * coroutine, whose end clears the mark.
 */
#include "KeyringBar.h"

#include "identity/IdentityController.h"
#include "ui/Style.h"
#include "ui/widgets/ResultBanner.h"

#include "ambrel/keys/KeyVault.h"
#include "ambrel/keys/KeyringStatus.h"

#include <QDebug>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

namespace tallowmark {

namespace {

// One read of the active identity's key: it asks the keyring once and sets its state.
QCoro::Task<void> readKeyOnce(QPointer<KeyringBar> bar, std::function<void()> done) {
  // With no active identity there is no key to read. The callback below still runs, otherwise the
  // button would stay disabled.
  const std::optional<QString> dir = IdentityController::instance().activeDir();
  if (dir) {
    try {
      // The key itself is dropped; the read is made for its effect on the keyring's state.
      co_await ambrel::KeyVault::primary(*dir);
    } catch (const std::exception &e) {
      // A failure is only logged here, since the bar takes its words from KeyringStatus and not
      // from the exception.
      qDebug().noquote() << "keyring: try again failed:" << e.what();
    }
  }
  // The callback holds a plain pointer to the bar, so it may run only while the bar still exists.
  if (bar)
    done();
}

} // namespace

KeyringBar::KeyringBar(QString consequence, QWidget *parent)
    : QWidget(parent), m_consequence(std::move(consequence)) {
  setObjectName(QStringLiteral("keyringBar"));
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 4);
  column->setSpacing(6);
  m_banner = new ResultBanner(ResultKind::error, QString(), QStringLiteral("Keys unavailable"), this);
  m_banner->setObjectName(QStringLiteral("keyringBarBanner"));
  column->addWidget(m_banner);
  m_retry = makeButton(QStringLiteral("Try again"), ButtonKind::text, this);
  m_retry->setObjectName(QStringLiteral("keyringBarRetry"));
  column->addWidget(m_retry, 0, Qt::AlignLeft);
  connect(m_retry, &QPushButton::clicked, this, &KeyringBar::retry);
  connect(&ambrel::KeyringStatus::instance(), &ambrel::KeyringStatus::changed, this, &KeyringBar::refresh);
  // The state may have changed before this bar was connected, so it is read once now.
  refresh();
}

QString KeyringBar::message() const {
  return m_banner->message();
}

void KeyringBar::refresh() {
  const ambrel::KeyringState state = ambrel::KeyringStatus::instance().state();
  setVisible(state != ambrel::KeyringState::usable);
  QString text = ambrel::KeyringStatus::text(state);
  // The two parts are joined by one space: "Locked." and "You cannot sign." give "Locked. You
  // cannot sign."
  if (!m_consequence.isEmpty())
    text += QLatin1Char(' ') + m_consequence;
  m_banner->set(ResultKind::error, text, QStringLiteral("Keys unavailable"));
  m_retry->setEnabled(!m_asking);
}

void KeyringBar::retry() {
  if (m_asking)
    return;
  // Set before the read starts, because the coroutine may reach its callback before the call
  // returns, as it does when no identity is active. Set afterwards, the mark would then stay on
  // and block further retries.
  m_asking = true;
  refresh();
  ambrel::KeyringStatus::instance().allowAsking();
  readKeyOnce(QPointer<KeyringBar>(this), [this] {
    m_asking = false;
    refresh();
  });
}

} // namespace tallowmark
