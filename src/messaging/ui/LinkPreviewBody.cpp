/*
 * Measures and paints link previews with the same steps, so the list can reserve a strip's height
 * before drawing it. height() runs paintLines() without a painter and adds up the results; paint()
 * walks the same blocks with a real one, moving y down by what each used. A change to a gap, font
 * or line limit in one must be made in the other, or text will overrun the strip or leave a hole.
 */
#include "LinkPreviewBody.h"

#include "ui/Icons.h"
#include "ui/Style.h"

#include "ChatLayout.h"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace tallowmark {

namespace {

QFont titleFont() {
  return chatTextFont(ChatText::linkTitle);
}
QFont descriptionFont() {
  return chatTextFont(ChatText::linkBody);
}
QFont hostFont() {
  return chatTextFont(ChatText::meta);
}

} // namespace

double LinkPreviewBody::height(const LinkPreview &preview, const QImage *image, double width) {
  // Kept at 1 or more, so a box narrower than both paddings still gives the text layout a positive
  // width.
  const double inner = std::max(1.0, width - 2 * kPadding);
  double h = kPadding;
  // Replaces the top padding instead of adding to it, since the image sits flush with the strip's
  // top. A 600 by 400 image at width 300 would be 200 high, is capped at 160, and gives 170 with
  // the padding below.
  if (image && !image->isNull())
    h = std::min(kMaxImageHeight, width * image->height() / std::max(1, image->width())) + kPadding;
  h += paintLines(nullptr, preview.title, titleFont(), inner, 2, {});
  if (preview.description && !preview.description->isEmpty())
    h += 2 + paintLines(nullptr, *preview.description, descriptionFont(), inner, 3, {});
  h += 2 + QFontMetricsF(hostFont()).lineSpacing() + kPadding;
  return h;
}

void LinkPreviewBody::paint(QPainter &p, const QRectF &box, const LinkPreview &preview, const QImage *image,
                            const QColor &text, const QColor &secondary) {
  p.save();
  p.fillRect(box, insetShade());
  const double inner = std::max(1.0, box.width() - 2 * kPadding);
  double y = box.top() + kPadding;
  if (image && !image->isNull()) {
    const double h = std::min(kMaxImageHeight, box.width() * image->height() / std::max(1, image->width()));
    const QRectF target(box.left(), box.top(), box.width(), h);
    // Cover the strip: scale to its width and cut what is taller than it.
    const double scale = box.width() / image->width();
    // The source is in image pixels, hence the division. For that 600 by 400 image the scale is
    // 0.5, so the top 320 rows are drawn and the lowest 80 are cut; an image below the cap is
    // drawn whole.
    const QRectF source(0, 0, image->width(), h / scale);
    p.drawImage(target, *image, source);
    y = box.top() + h + kPadding;
  }
  p.setPen(text);
  p.setFont(titleFont());
  y += paintLines(&p, preview.title, titleFont(), inner, 2, {box.left() + kPadding, y});
  if (preview.description && !preview.description->isEmpty()) {
    y += 2;
    p.setFont(descriptionFont());
    y += paintLines(&p, *preview.description, descriptionFont(), inner, 3, {box.left() + kPadding, y});
  }
  y += 2;
  p.setPen(secondary);
  p.setFont(hostFont());
  const QFontMetricsF hm(hostFont());
  p.drawText(QPointF(box.left() + kPadding, y + hm.ascent()),
             hm.elidedText(preview.host, Qt::ElideRight, inner));
  p.restore();
}

double LinkPreviewBody::chipHeight() {
  return QFontMetricsF(chatTextFont(ChatText::linkBody)).height() + 2 * kPadding;
}

void LinkPreviewBody::paintChip(QPainter &p, const QRectF &box, bool loading, const QColor &text) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(box, insetShade());
  const QRectF icon(box.left() + kPadding, box.center().y() - 9, 18, 18);
  if (loading) {
    p.setPen(QPen(text, 2, Qt::SolidLine, Qt::RoundCap));
    // Angles are in sixteenths of a degree: the arc runs counterclockwise from the top through 270
    // degrees, leaving the upper right quarter open. The inset of 2 keeps the round pen inside the
    // icon's square.
    p.drawArc(icon.adjusted(2, 2, -2, -2), 90 * 16, 270 * 16);
  } else {
    paintIcon(p, IconKind::image, icon, text);
  }
  p.setPen(text);
  p.setFont(chatTextFont(ChatText::linkBody));
  p.drawText(QRectF(icon.right() + 8, box.top(), box.right() - icon.right() - 8 - kPadding, box.height()),
             Qt::AlignVCenter | Qt::AlignLeft,
             loading ? QStringLiteral("Loading preview…") : QStringLiteral("Load link preview"));
  p.restore();
}

} // namespace tallowmark
