// Replacing an identity's primary and encryption secrets, and telling the core which earlier
// encryption secrets still open messages.
#pragma once

#include "ambrel/bindings/Records.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

namespace ambrel {

struct RotatedKeys {
  PlogInfo plog;
  QByteArray oldPrimary;
  QByteArray oldEncrypt;
  bool operator==(const RotatedKeys &) const = default;
};

class KeyRotation {
public:
  // How long a replaced encryption secret stays valid.
  static constexpr qint64 previousKeyValiditySecs = 604800;

  static QCoro::Task<RotatedKeys> rotate(const QString &dir);
  // Tells the core the folder's previous encryption secrets still valid (all of them, or none)
  // when they differ from what it was last told, or always with force.
  static QCoro::Task<void> registerPreviousKeys(const QString &dir, bool force = false);

  // Forgets what the core was told (as after a restart).
  static void resetForTesting();
};

} // namespace ambrel
