// The body of a link preview inside a bubble: an optional image, the title (two lines at most),
// the description (three lines at most) and the host, on a darkened translucent strip. Painted
// by the message list, so a long thread builds no widget per preview.
#pragma once

#include "base/ViewModels.h"

#include <QColor>
#include <QImage>
#include <QRectF>

class QPainter;

namespace tallowmark {

class LinkPreviewBody {
public:
  static constexpr double kPadding = 10;
  static constexpr double kMaxImageHeight = 160;

  // The strip's height at the given width; image is the decoded image to show, or null while
  // it loads, when it failed, or when none is to be shown.
  static double height(const LinkPreview &preview, const QImage *image, double width);
  // text and secondary are the bubble's colours.
  static void paint(QPainter &p, const QRectF &box, const LinkPreview &preview, const QImage *image,
                    const QColor &text, const QColor &secondary);

  // The "Load link preview" strip, or "Loading preview…" while loading.
  static double chipHeight();
  static void paintChip(QPainter &p, const QRectF &box, bool loading, const QColor &text);
};

} // namespace tallowmark
