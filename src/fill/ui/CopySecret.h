// A password on the clipboard for one minute.
#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

class QMimeData;
class QTimer;
class QWidget;

namespace tallowmark {

// Puts text on the clipboard (never the selection), marked for clipboard managers to skip, shows
// "Password copied (clears in 1 minute)" and clears it 60 s later if it still holds that copy.
QCoro::Task<void> copySecret(QWidget *context, QString text);

// The pending clears, process-wide: they outlive the screen that copied. Whether the clipboard
// still holds our copy is judged by the data object we set (the clipboard drops it when anything
// else is set), not by reading the text back, which can fail for an unfocused window.
class ClipboardClearer : public QObject {
  Q_OBJECT
public:
  static constexpr qint64 kClearAfterMs = 60'000;
  static ClipboardClearer &instance();

  void track(QMimeData *data, const QString &text);
  // Clears every copy whose minute has passed (the timer calls this; tests after moving the clock).
  void clearDue();
  // At quit: clears every copy still pending.
  void clearAll();
  int pendingCount() const { return int(m_pending.size()); }

private:
  ClipboardClearer();
  struct Pending {
    QPointer<QMimeData> data;
    QString text;
    QDateTime due;
  };
  void clearIfOurs(const Pending &p);

  QList<Pending> m_pending;
  QTimer *m_timer;
};

} // namespace tallowmark
