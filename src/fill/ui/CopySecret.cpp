/*
 * Puts a secret on the clipboard and takes it off again after a delay. copySecret hands the data
 * object to the clipboard and then to ClipboardClearer, which keeps it with its text and due time
 * in a list. A one-second timer runs while that list has entries, and quitting clears what is
 * left.
 */
#include "fill/ui/CopySecret.h"

#include "platform/Clock.h"
#include "ui/MessageBarHost.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>
#include <QWidget>

namespace tallowmark {

// Created on first use and not deleted. The application object must exist by then, since the
// constructor connects to it.
ClipboardClearer &ClipboardClearer::instance() {
  static ClipboardClearer *clearer = new ClipboardClearer;
  return *clearer;
}

ClipboardClearer::ClipboardClearer() : m_timer(new QTimer(this)) {
  // A coarse tick against the one clock, so a test moves time instead of waiting for it.
  m_timer->setInterval(1000);
  connect(m_timer, &QTimer::timeout, this, &ClipboardClearer::clearDue);
  connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &ClipboardClearer::clearAll);
}

// Each copy gets its own due time: one made at 10:00:00 is due at 10:01:00. The weak pointer turns
// null when the clipboard deletes the data.
void ClipboardClearer::track(QMimeData *data, const QString &text) {
  m_pending.append(Pending{data, text, Clock::instance().now().addMSecs(kClearAfterMs)});
  m_timer->start();
}

void ClipboardClearer::clearIfOurs(const Pending &p) {
  // A later copy of the same text counts as ours too; anything set by someone else does not.
  QClipboard *clipboard = QGuiApplication::clipboard();
  const QMimeData *current = clipboard->mimeData(QClipboard::Clipboard);
  if (!current)
    return;
  for (const Pending &q : std::as_const(m_pending)) {
    if (q.data && q.data.data() == current && q.text == p.text) {
      clipboard->clear(QClipboard::Clipboard);
      return;
    }
  }
}

void ClipboardClearer::clearDue() {
  const QDateTime now = Clock::instance().now();
  QList<Pending> keep;
  for (const Pending &p : std::as_const(m_pending)) {
    if (p.due <= now)
      clearIfOurs(p);
    else
      keep.append(p);
  }
  // Replaced after the loop, because clearIfOurs searches the full list while the loop runs.
  m_pending = keep;
  if (m_pending.isEmpty())
    m_timer->stop();
}

void ClipboardClearer::clearAll() {
  for (const Pending &p : std::as_const(m_pending))
    clearIfOurs(p);
  m_pending.clear();
  m_timer->stop();
}

QCoro::Task<void> copySecret(QWidget *context, QString text) {
  QPointer<QWidget> guard(context);
  auto *data = new QMimeData;
  data->setText(text);
  data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
  // The clipboard takes ownership of data here, so it must not be deleted by this code.
  QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
  ClipboardClearer::instance().track(data, text);
  if (guard && guard->isVisible())
    showMessageBar(guard, QStringLiteral("Password copied (clears in 1 minute)"));
  co_return;
}

} // namespace tallowmark
