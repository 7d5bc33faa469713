// Which windows a dialog or a sheet stands over. A screen that must know whether the user can see
// it (a conversation that counts messages as read) asks here, and hears when one opens or closes.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>

class QWidget;

namespace tallowmark {

class WindowCovers : public QObject {
  Q_OBJECT
public:
  static WindowCovers &instance();

  // True while a dialog or sheet of the kit shows over w's window.
  static bool covers(const QWidget *w);

  // From the kit's dialogs: one shows over its owner's window, or no longer does.
  void shown(const QObject *dialog, const QWidget *ownerWindow);
  void gone(const QObject *dialog);

signals:
  void changed();

private:
  WindowCovers() = default;
  QHash<const QObject *, QPointer<const QWidget>> m_open;
};

} // namespace tallowmark
