// The full-window lock screen: unlock mode (device-owner authentication), the PIN pad, or the
// note that no authentication is set up.
#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace tallowmark {

class PinPad;

class LockScreen : public QWidget {
  Q_OBJECT
public:
  enum class Mode { unlock, pin, noAuth };

  // onNothingToCheck: neither a PIN nor device-owner authentication can unlock; the lock screen
  // offers no way past itself, and the owner of the lock decides.
  explicit LockScreen(std::function<void()> onUnlock, std::function<void()> onNothingToCheck = {},
                      QWidget *parent = nullptr);

  Mode mode() const;
  bool busy() const { return m_busy; }
  bool biometricsAvailable() const { return m_biometricsAvailable; }
  PinPad *pinPad() const { return m_pad; }

protected:
  void showEvent(QShowEvent *e) override;

private:
  QCoro::Task<void> bootstrap();
  QCoro::Task<void> tryBiometric();
  QCoro::Task<void> submitPin(QString pin);
  void refresh();

  std::function<void()> m_onUnlock;
  std::function<void()> m_onNothingToCheck;
  bool m_busy = false;
  bool m_showPin = false;
  bool m_biometricsAvailable = false;
  bool m_noAuth = false;
  bool m_bootstrapped = false;
  QString m_error;

  QLabel *m_line;
  QStackedWidget *m_modes;
  QWidget *m_unlockMode;
  QWidget *m_progress;
  QPushButton *m_unlockButton;
  QPushButton *m_usePin;
  PinPad *m_pad;
  QPushButton *m_useBiometrics;
};

} // namespace tallowmark
