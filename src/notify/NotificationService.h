// Local notifications for new messages and signing activity, through the desktop's
// notification service. Never fails its callers.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tallowmark {

// Each category has one fixed id, so a new notification replaces the one of its category that
// is still shown. The second category is sent by no operation.
enum class NotifyCategory { message = 1, auth = 2, sign = 3 };

struct NotificationContent {
  QString title;
  QString body;

  bool operator==(const NotificationContent &) const = default;
};

// None when message notifications are off; otherwise the trimmed title and body, each
// "New message" when blank (the body also when previews are off).
std::optional<NotificationContent> resolveMessageContent(const QString &body, bool notify, bool preview,
                                                         const QString &title);

class NotificationService : public QObject {
  Q_OBJECT
public:
  static NotificationService &instance();

  static constexpr const char *kService = "org.freedesktop.Notifications";
  static constexpr const char *kPath = "/org/freedesktop/Notifications";

  // Connects to the session's notification service once; without one, notifications stay off
  // for the rest of the process.
  QCoro::Task<void> init();
  bool initialized() const { return m_initialized; }

  // Arguments are taken by value: callers may start these without awaiting them.
  QCoro::Task<void> showMessage(QString body, QString title);
  QCoro::Task<void> showSigning(QString title);

  // What a test sees instead of the desktop service.
  struct Shown {
    NotifyCategory category;
    QString title;
    QString body;
    bool sound;
  };
  // With a sink set, init succeeds without the desktop service and every notification goes to
  // the sink.
  void setSinkForTesting(std::function<void(const Shown &)> sink);
  void resetForTesting();

signals:
  void changed();

private:
  NotificationService() = default;
  QCoro::Task<void> show(NotifyCategory category, QString title, QString body);

  bool m_initialized = false;
  // The server reads the body as markup: it is escaped.
  bool m_bodyMarkup = false;
  // The desktop service's id of the notification last shown per category.
  QHash<int, quint32> m_shownIds;
  std::function<void(const Shown &)> m_sink;
};

} // namespace tallowmark
