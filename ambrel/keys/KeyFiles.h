// The secret files of an identity folder as a whole: its keys ("keys/<name>.mk.wrapped") and
// its password vault's key ("fill/vault.key.wrapped"), which share one form: a mode byte (0: the
// secret itself, 1: wrapped by the platform's key-wrapping service) and the payload.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace ambrel::keyfiles {

// The folder's key files that exist now.
QStringList secretFilesOf(const QString &dir);

// Wraps every file of the folder that still holds its secret in the clear, when the platform
// wraps keys (nothing otherwise). Each file is replaced whole, only after its wrapped form was
// opened again to the same secret, and only while it still holds the bytes that were wrapped:
// an interruption at any point leaves every file readable, in one form or the other. One file
// that is wrapped already is opened first, so that a keyring which no longer holds its key is
// told (SecureKeyMissing) and no second key is made beside it. The key-wrapping service's errors
// (a locked keyring, a missing one) stop it and reach the caller with every file as it was or
// wrapped. Returns how many files were wrapped.
QCoro::Task<int> wrapPlainSecrets(const QString &dir);

// A key file's bytes as they travel in a backup: the secret in the clear (mode 0), so that any
// machine can restore it. Other modes pass unchanged, for the restore to judge.
QCoro::Task<QByteArray> portableForm(const QByteArray &blob);

} // namespace ambrel::keyfiles
