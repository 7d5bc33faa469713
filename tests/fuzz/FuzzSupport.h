// What the fuzz targets share: the input as the texts and bytes the parsers take, and a private
// folder for the parsers that read files.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace fuzz {

inline QByteArray bytes(const uint8_t *data, size_t size) {
  return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

inline std::string_view view(const uint8_t *data, size_t size) {
  return std::string_view(reinterpret_cast<const char *>(data), size);
}

// Splits the input at its first newline: the head (a header's value, a selector) and the rest.
inline std::pair<QByteArray, QByteArray> splitLine(const QByteArray &input) {
  const qsizetype newline = input.indexOf('\n');
  if (newline < 0)
    return {input, QByteArray()};
  return {input.left(newline), input.mid(newline + 1)};
}

// The parts of the input between the separators.
inline QList<QByteArray> splitAt(const QByteArray &input, const QByteArray &separator) {
  QList<QByteArray> parts;
  qsizetype from = 0;
  for (qsizetype at; (at = input.indexOf(separator, from)) >= 0; from = at + separator.size())
    parts.append(input.mid(from, at - from));
  parts.append(input.mid(from));
  return parts;
}

// One folder for the whole run, emptied by the caller between inputs.
inline const QString &scratch() {
  static QTemporaryDir dir;
  static const QString path = dir.path();
  return path;
}

inline void writeFile(const QString &path, const QByteArray &content) {
  QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    file.write(content);
}

} // namespace fuzz
