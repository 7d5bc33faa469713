/*
 * Decodes a signature data URL once, at construction, and paints the image fitted into a rounded
 * frame. A URL that does not decode, or bytes that do not load, leave the image null, and that one
 * state selects the placeholder text, the background and the accessible name.
 */
#include "SignaturePreview.h"

#include "signin/SignatureImages.h"
#include "ui/Palette.h"
#include "ui/Style.h"

#include <QPainter>
#include <QPainterPath>

namespace tallowmark {

SignaturePreview::SignaturePreview(const QString &dataUrl, int height, QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("signaturePreview"));
  setFixedHeight(height);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  if (const std::optional<QByteArray> bytes = decodeSignatureDataUrl(dataUrl))
    m_image.loadFromData(*bytes);
  setAccessibleName(showsImage() ? QStringLiteral("Your signature") : QStringLiteral("No signature yet"));
}

void SignaturePreview::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(frame, 10, 10);
  p.fillPath(shape, showsImage() ? paperColor() : TmColors::field());
  p.setPen(QPen(TmColors::divider(), 1));
  p.drawPath(shape);
  const QRectF inner = frame.adjusted(8, 8, -8, -8);
  if (!showsImage()) {
    p.setPen(TmColors::textSecondary());
    p.drawText(inner, Qt::AlignCenter, QStringLiteral("No signature yet"));
    return;
  }
  QSizeF size = m_image.size();
  // The image fills one dimension and is centred in the other, and small images are enlarged too.
  // A 600 x 200 image in a 284 x 84 area becomes 252 x 84.
  size.scale(inner.size(), Qt::KeepAspectRatio);
  const QRectF target(inner.center().x() - size.width() / 2, inner.center().y() - size.height() / 2,
                      size.width(), size.height());
  p.drawImage(target, m_image);
}

} // namespace tallowmark
