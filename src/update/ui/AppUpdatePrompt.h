#pragma once

#include <QWidget>

namespace tallowmark {

class UpdateDialogListener;

// Shows its child alone while no update controller exists; with one, the update dialog
// listener lies over it.
class AppUpdatePrompt : public QWidget {
  Q_OBJECT
public:
  explicit AppUpdatePrompt(QWidget *child, QWidget *parent = nullptr);
  QWidget *child() const { return m_child; }
  UpdateDialogListener *listener() const { return m_listener; }

  // Lets the updater glue show a user-started check's result over the navigator's window.
  static void installReportPresenter();

private:
  QWidget *m_child;
  UpdateDialogListener *m_listener = nullptr;
};

} // namespace tallowmark
