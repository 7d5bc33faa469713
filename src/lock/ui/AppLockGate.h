// The screen lock around the main window content: while locked, the lock screen covers the whole
// window, the content underneath stays alive but takes no input, and the window's other dialogs
// and sheets are hidden until it unlocks.
#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

namespace tallowmark {

class LockScreen;

class AppLockGate : public QWidget {
  Q_OBJECT
public:
  // Away this long (on the steady clock) locks on return.
  static constexpr qint64 kAwayMicros = 60'000'000;
  // Set on the windows that belong to the lock itself (its prompts), which stay shown.
  static constexpr const char *kLockWindowProperty = "tmLockWindow";

  explicit AppLockGate(QWidget *child, QWidget *parent = nullptr);
  ~AppLockGate() override;

  bool locked() const { return m_locked; }
  QWidget *child() const { return m_child; }
  LockScreen *lockScreen() const { return m_screen; }

protected:
  void resizeEvent(QResizeEvent *e) override;
  void showEvent(QShowEvent *e) override;
  void restoreFocus();
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void setLocked(bool value);
  void unlock();
  void onSettingsChanged();
  void onFocusChanged();
  void coverOtherWindows();
  void hideWindow(QWidget *w);
  void restoreOtherWindows();
  bool isCoverable(QWidget *w) const;

  QWidget *m_child;
  LockScreen *m_screen = nullptr;
  bool m_locked = false;
  std::optional<qint64> m_focusLostAt;
  QList<QPointer<QWidget>> m_hidden;
  // Where the keyboard was in the content when it locked.
  QPointer<QWidget> m_focusBefore;
};

} // namespace tallowmark
