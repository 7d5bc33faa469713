// The signature image: a PNG held as a data URL, made from a text or from pen strokes.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace tallowmark {

inline constexpr const char *kSignatureDataUrlPrefix = "data:image/png;base64,";

// Ink of every signature: pen, type preview and rendered text.
QColor signatureInk();
// The script faces, best first; the first one installed is used, else "serif".
QStringList signatureScriptFamilies();

// "data:image/png;base64," + the padded standard Base64 of png.
QString signatureDataUrl(const QByteArray &png);

// The text on one line, centred on a transparent canvas of its size plus 24 on every side,
// the width clamped to 240..1200 and the height to 120..400 (a wider text is cut off on both
// sides). script: the script face at normal weight, else the default face semibold; always
// italic. Throws std::runtime_error when the image cannot be encoded.
QCoro::Task<QString> renderTextSignaturePng(QString text, bool script = true, int fontSize = 64);

// The bytes after the first comma (the whole text without one), Base64-decoded; none for an
// empty text or one that does not decode. The bytes are not checked to be PNG.
std::optional<QByteArray> decodeSignatureDataUrl(const QString &text);

} // namespace tallowmark
