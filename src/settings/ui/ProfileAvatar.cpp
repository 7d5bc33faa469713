/*
 * Paints a round photo, or initials on a coloured circle. The photo is decoded once, in the
 * constructor, and repaints use that image; a photo stored later needs a new widget. The circle's
 * colour is looked up at each repaint.
 */
#include "ProfileAvatar.h"

#include "identity/IdentityController.h"
#include "settings/SettingsController.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"
#include "ui/widgets/Avatar.h"

#include <QPainter>
#include <QPainterPath>

namespace tallowmark {

ProfileAvatar::ProfileAvatar(QString initials, int radius, QWidget *parent)
    : QWidget(parent), m_initials(std::move(initials)), m_radius(radius) {
  setObjectName(QStringLiteral("profileAvatar"));
  setFixedSize(2 * radius, 2 * radius);
  const QString stored = SettingsController::instance().avatarPng;
  if (!stored.isEmpty()) {
    // Bad Base64 gives no bytes, and bytes that are no image give a null QImage; both leave the
    // initials.
    const auto decoded =
        QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // An unreadable photo shows the initials; the stored value stays as it is.
    if (decoded)
      m_photo = QImage::fromData(*decoded);
  }
  setAccessibleName(m_initials);
}

QColor ProfileAvatar::circleColor() {
  const std::optional<IdentityRecord> active = IdentityController::instance().active();
  if (!active || active->vladHex.isEmpty())
    return TmColors::accent();
  return QColor::fromRgba(Avatar::accentFor(active->vladHex));
}

void ProfileAvatar::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF circle(0, 0, 2.0 * m_radius, 2.0 * m_radius);
  if (!m_photo.isNull()) {
    QPainterPath clip;
    clip.addEllipse(circle);
    p.setClipPath(clip);
    // Scaled to cover the circle, centred.
    const QSizeF size = QSizeF(m_photo.size()).scaled(circle.size(), Qt::KeepAspectRatioByExpanding);
    const QRectF target(circle.center().x() - size.width() / 2, circle.center().y() - size.height() / 2,
                        size.width(), size.height());
    p.drawImage(target, m_photo);
    return;
  }
  p.setPen(Qt::NoPen);
  p.setBrush(circleColor());
  p.drawEllipse(circle);
  QFont f = font();
  // Radius 52 gives 36 pixels; the minimum of 1 is there because Qt refuses a size of 0.
  f.setPixelSize(std::max(1, int(0.7 * m_radius)));
  f.setWeight(QFont::DemiBold);
  p.setFont(f);
  p.setPen(toneColor(Tone::onAccent));
  p.drawText(circle, Qt::AlignCenter, m_initials);
}

} // namespace tallowmark
