/*
 * Reads an identity folder's VLAD file as hex, with separate exceptions for a missing file and an
 * unreadable one.
 */
#include "TmServerClient.h"

#include "base/TextHelpers.h"
#include "platform/AtomicFile.h"

#include <QFile>
#include <QFileInfo>

namespace tallowmark {

TmServerException::TmServerException(const QString &message)
    : std::runtime_error(("TmServerException: " + message).toStdString()), m_message(message) {}

QString TmServerClient::vladHex(const QString &dir) {
  const QString path = dir + QStringLiteral("/log/vlad.bin");
  // isFile is also false for a directory of that name, which therefore counts as no identity.
  if (!QFileInfo(path).isFile())
    throw TmServerException(QStringLiteral("no identity (vlad.bin)"));
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    throw platform::IoError("cannot read " + path.toStdString() + ": " + f.errorString().toStdString());
  const QByteArray bytes = f.readAll();
  // readAll has no failure result of its own; without this check a read that broke off would pass
  // as a shorter VLAD.
  if (f.error() != QFileDevice::NoError)
    throw platform::IoError("cannot read " + path.toStdString() + ": " + f.errorString().toStdString());
  return bytesToHex(bytes);
}

} // namespace tallowmark
