// The screen lock around the main window content (the navigator with every page on it): while
// locked, the lock screen covers the whole window, the content underneath stays alive, keeps its
// state and takes no input, and LockCover holds back the rest of the window until it unlocks.
#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

namespace tallowmark {

class LockCover;
class LockScreen;

class AppLockGate : public QWidget {
  Q_OBJECT
public:
  // Away this long (on the steady clock) locks on return.
  static constexpr qint64 kAwayMicros = 60'000'000;

  explicit AppLockGate(QWidget *child, QWidget *parent = nullptr);
  ~AppLockGate() override;

  bool locked() const { return m_locked; }
  QWidget *child() const { return m_child; }
  LockScreen *lockScreen() const { return m_screen; }

protected:
  void resizeEvent(QResizeEvent *e) override;
  void showEvent(QShowEvent *e) override;
  void restoreFocus();

private:
  void setLocked(bool value);
  void unlock();
  void onSettingsChanged();
  void onFocusChanged();

  QWidget *m_child;
  LockCover *m_cover;
  LockScreen *m_screen = nullptr;
  bool m_locked = false;
  std::optional<qint64> m_focusLostAt;
  // Where the keyboard was in the content when it locked.
  QPointer<QWidget> m_focusBefore;
};

} // namespace tallowmark
