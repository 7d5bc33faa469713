// Device-owner authentication: the platform's prompt behind an interface, so tests choose the
// answer. On this desktop it is the user's login password, checked through PAM.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

class QObject;

namespace tallowmark {

class DeviceAuth {
public:
  virtual ~DeviceAuth() = default;
  // Whether the device can authenticate its owner at all.
  virtual QCoro::Task<bool> isDeviceSupported() = 0;
  // Whether biometrics can be checked.
  virtual QCoro::Task<bool> canCheckBiometrics() = 0;
  // Asks the owner, showing the reason; true when authenticated. keepAcrossBackground keeps the
  // prompt alive while the application goes to the background.
  virtual QCoro::Task<bool> authenticate(QObject *context, QString reason, bool keepAcrossBackground) = 0;
};

// The one in use; without an installed one nothing is available.
DeviceAuth &deviceAuth();
void setDeviceAuth(std::shared_ptr<DeviceAuth> auth);

// Both questions are asked, in this order; true when either answers true; an error is false.
QCoro::Task<bool> isDeviceAuthAvailable();

// One prompt of the device-owner authentication, counted as running while it runs; an error
// answers false.
QCoro::Task<bool> promptDeviceOwner(QObject *context, QString reason, bool keepAcrossBackground);

} // namespace tallowmark
