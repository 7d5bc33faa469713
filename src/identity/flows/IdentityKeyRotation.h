// Rotating an identity's keys with the work that follows: browser pairings, the full peer and
// publishing the new keys.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stdexcept>

namespace tallowmark {

struct KeyRotationOutcome {
  // The identity was published to the network after the rotation.
  bool published = false;
  // Labels of the paired browsers that must be paired again.
  QStringList browsersToRepair;
  // Set when the new keys were committed but finishing the rotation failed: the next key read
  // (at the latest the next start) completes it.
  std::optional<QString> finishError;
};

// The rotation failed before the core committed anything: the old keys still hold.
class KeysNotChanged : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The browser-fill service's part of a rotation: given the folder and the primary secret of
// before it, hands the new keys over to its relays and yields the labels of the browsers to
// pair again. Fails with the state error text when no vault identity is attached.
using BrowserKeysChanged =
    std::function<QCoro::Task<QStringList>(const QString &dir, const QByteArray &oldPrimary)>;
// The browser-fill service installs its handler here; with none, no vault is attached.
void setBrowserKeysChanged(BrowserKeysChanged handler);

// Rotates dir's keys and runs the follow-ups, none of which fails the call. Throws
// KeysNotChanged (with the rotation's error text) only when nothing was committed.
QCoro::Task<KeyRotationOutcome> rotateIdentityKeys(QString dir);

// The notes of the result dialog, joined by a blank line.
QString keyRotationNotes(const KeyRotationOutcome &outcome);

} // namespace tallowmark
