#include "NotificationService.h"

#include "base/TextHelpers.h"
#include "lock/AppLock.h"

#include "settings/SettingsController.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDebug>
#include <QVariantMap>
#include <qcoro/qcorodbuspendingcall.h>

namespace tallowmark {

namespace {

constexpr int kCallTimeoutMs = 5000;

QDBusMessage serviceCall(const char *method) {
  return QDBusMessage::createMethodCall(
      QString::fromLatin1(NotificationService::kService), QString::fromLatin1(NotificationService::kPath),
      QString::fromLatin1(NotificationService::kService), QString::fromLatin1(method));
}

// Servers that announce "body-markup" read the body as a small HTML subset: a peer's "<a href>"
// or "<img src>" must arrive as the text it is.
QString escapedMarkup(const QString &text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    if (c == u'&')
      out += QStringLiteral("&amp;");
    else if (c == u'<')
      out += QStringLiteral("&lt;");
    else if (c == u'>')
      out += QStringLiteral("&gt;");
    else
      out += c;
  }
  return out;
}

} // namespace

std::optional<NotificationContent> resolveMessageContent(const QString &body, bool notify, bool preview,
                                                         const QString &title) {
  if (!notify)
    return std::nullopt;
  const QString fallback = QStringLiteral("New message");
  const QString t = title.trimmed();
  const QString b = body.trimmed();
  return NotificationContent{t.isEmpty() ? fallback : t, preview && !b.isEmpty() ? b : fallback};
}

NotificationService &NotificationService::instance() {
  static NotificationService *s = new NotificationService;
  return *s;
}

QCoro::Task<void> NotificationService::init() {
  if (m_initialized)
    co_return;
  if (m_sink) {
    m_initialized = true;
    emit changed();
    co_return;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected())
    co_return;
  // Asking for the server's identity starts an activatable service and proves one answers.
  const QDBusPendingCall pending = bus.asyncCall(serviceCall("GetServerInformation"), kCallTimeoutMs);
  const QDBusMessage reply = co_await pending;
  if (reply.type() != QDBusMessage::ReplyMessage)
    co_return;
  // Without an answer the body is escaped all the same: a stray "&amp;" is better than markup.
  const QDBusPendingCall asked = bus.asyncCall(serviceCall("GetCapabilities"), kCallTimeoutMs);
  const QDBusMessage capabilities = co_await asked;
  m_bodyMarkup = capabilities.type() != QDBusMessage::ReplyMessage || capabilities.arguments().isEmpty() ||
                 capabilities.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
  m_initialized = true;
  emit changed();
}

QCoro::Task<void> NotificationService::showMessage(QString body, QString title) {
  const SettingsController &s = SettingsController::instance();
  // Behind the lock screen the text stays hidden, whatever the preview setting says.
  // Behind it the sender's name stays hidden too.
  const bool locked = appLockActive();
  const bool preview = s.notificationPreview && !locked;
  const auto content = resolveMessageContent(body, s.notifyMessages, preview, locked ? QString() : title);
  if (!content)
    co_return;
  QCoro::Task<void> showing = show(NotifyCategory::message, content->title, content->body);
  co_await showing;
}

QCoro::Task<void> NotificationService::showSigning(QString title) {
  if (!SettingsController::instance().notifySign)
    co_return;
  // What was signed stays behind the lock screen.
  const QString t = appLockActive() ? QString() : title.trimmed();
  const QString heading = QStringLiteral("Signing activity");
  const QString body = QStringLiteral("You signed ") + (t.isEmpty() ? QStringLiteral("a document") : t);
  QCoro::Task<void> showing = show(NotifyCategory::sign, heading, body);
  co_await showing;
}

QCoro::Task<void> NotificationService::show(NotifyCategory category, QString rawTitle, QString rawBody) {
  if (!m_initialized)
    co_return;
  // A peer's name and words: one line each, no controls or bidirectional overrides.
  const QString title = plainText(rawTitle);
  const QString body = plainText(rawBody);
  const bool sound = SettingsController::instance().notificationSound;
  if (m_sink) {
    m_sink(Shown{category, title, body, sound});
    co_return;
  }
  QVariantMap hints;
  if (sound)
    hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
  else
    hints.insert(QStringLiteral("suppress-sound"), true);
  const int key = static_cast<int>(category);
  QDBusMessage call = serviceCall("Notify");
  call << QStringLiteral("Tallowmark") << m_shownIds.value(key, 0u) << QString() << title
       << (m_bodyMarkup ? escapedMarkup(body) : body) << QStringList() << hints << -1;
  const QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call, kCallTimeoutMs);
  const QDBusMessage reply = co_await pending;
  if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
    m_shownIds.insert(key, reply.arguments().constFirst().toUInt());
  else
    qDebug().noquote() << "NotificationService: notification not shown:" << reply.errorMessage();
}

void NotificationService::setSinkForTesting(std::function<void(const Shown &)> sink) {
  m_sink = std::move(sink);
}

void NotificationService::resetForTesting() {
  m_initialized = false;
  m_bodyMarkup = false;
  m_shownIds.clear();
  m_sink = nullptr;
}

} // namespace tallowmark
