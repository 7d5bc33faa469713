// The failures of the core bridge. Every one derives from ambrel::Error, so a caller that only
// reports a problem catches that; a caller that must tell them apart catches the subclass.
#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>
#include <string>

namespace ambrel {

class Error : public std::runtime_error {
public:
  explicit Error(const char *message) : std::runtime_error(message) {}
  explicit Error(const std::string &message) : std::runtime_error(message) {}
  explicit Error(const QString &message) : std::runtime_error(message.toStdString()) {}
  QString message() const { return QString::fromUtf8(what()); }
};

// The bridge is not initialised, was initialised twice, or was built for another core.
class StateError : public Error {
public:
  using Error::Error;
};

// The core answered with an error; what() is the core's text, unchanged.
class CoreError : public Error {
public:
  using Error::Error;
};

// The core answered in a way the bindings do not expect for this function (an error frame for a
// function without an error decoder, an unknown reply action). raw() is the whole reply frame.
class ProtocolError : public Error {
public:
  ProtocolError(const std::string &message, QByteArray raw) : Error(message), m_raw(std::move(raw)) {}
  const QByteArray &raw() const { return m_raw; }

private:
  QByteArray m_raw;
};

// The core reported an internal fault; what() is the fault's message.
class FaultError : public Error {
public:
  using Error::Error;
};

// A reply frame could not be decoded: too short, a bad length or count, malformed UTF-8, an
// enumeration index out of range, or bytes left over.
class DecodeError : public Error {
public:
  using Error::Error;
};

// Opening or binding the core library failed (the loader's error, a missing entry point).
class LoadError : public Error {
public:
  using Error::Error;
};

} // namespace ambrel
