/*
 * Draws a typed text as a signature PNG and converts between PNG bytes and the data URL text that
 * carries them. Rendering picks a font, measures the text, sizes the canvas from that and encodes
 * the result; decoding undoes only the Base64 step.
 */
#include "SignatureImages.h"

#include <QBuffer>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tallowmark {

QColor signatureInk() {
  // The value is ARGB: alpha 0xFF, so the ink is opaque, then red 0x14, green 0x31 and blue 0x5A.
  return QColor::fromRgba(0xFF14315A);
}

QStringList signatureScriptFamilies() {
  return {
      QStringLiteral("Snell Roundhand"), QStringLiteral("Segoe Script"), QStringLiteral("Brush Script MT"),
      QStringLiteral("URW Chancery L"),  QStringLiteral("Z003"),         QStringLiteral("serif")};
}

QString signatureDataUrl(const QByteArray &png) {
  return QString::fromLatin1(kSignatureDataUrlPrefix) + QString::fromLatin1(png.toBase64());
}

namespace {

QFont signatureFont(bool script, int fontSize) {
  QFont font;
  if (script) {
    font.setFamilies(signatureScriptFamilies());
    font.setWeight(QFont::Normal);
  } else {
    font.setWeight(QFont::DemiBold);
  }
  font.setItalic(true);
  // Qt accepts only pixel sizes above zero, so zero and negative sizes become 1.
  font.setPixelSize(std::max(1, fontSize));
  return font;
}

} // namespace

QCoro::Task<QString> renderTextSignaturePng(QString text, bool script, int fontSize) {
  const QFont font = signatureFont(script, fontSize);
  const QFontMetricsF metrics(font);
  const qreal w = metrics.horizontalAdvance(text);
  const qreal h = metrics.height();
  // A text 100 wide asks for 148, gets 240 and starts at x = 70. One 1300 wide is held to 1200 and
  // starts at x = -50, losing 50 at each end.
  const qreal canvasW = std::clamp(w + 48, 240.0, 1200.0);
  const qreal canvasH = std::clamp(h + 48, 120.0, 400.0);

  QImage image(int(std::ceil(canvasW)), int(std::ceil(canvasH)), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    // The painter lives in its own block so that it has finished with the image before the image
    // is saved.
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font);
    p.setPen(signatureInk());
    const QPointF origin((canvasW - w) / 2, (canvasH - h) / 2);
    // drawText places the baseline, not the top edge, hence the added ascent.
    p.drawText(QPointF(origin.x(), origin.y() + metrics.ascent()), text);
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG") || png.isEmpty())
    throw std::runtime_error("the signature image could not be encoded");
  co_return signatureDataUrl(png);
}

std::optional<QByteArray> decodeSignatureDataUrl(const QString &text) {
  if (text.isEmpty())
    return std::nullopt;
  // Base64 has no comma, so the first one can only end a prefix: "data:image/png;base64,QUJD"
  // leaves "QUJD", the bytes "ABC".
  const qsizetype comma = text.indexOf(QLatin1Char(','));
  const QString payload = comma < 0 ? text : text.mid(comma + 1);
  const QByteArray::FromBase64Result decoded =
      QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  // toLatin1 turns characters beyond Latin-1 into '?', which the decoder refuses.
  if (!decoded)
    return std::nullopt;
  return decoded.decoded;
}

} // namespace tallowmark
