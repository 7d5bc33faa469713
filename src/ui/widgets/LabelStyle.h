#pragma once

#include <QColor>
#include <QString>

#include "ui/Theme.h"

namespace tallowmark {

// The style sheet of a label of the kit: colour, size in points, weight.
inline QString labelCss(const QColor &c, double pt, int weight = 400) {
  return QStringLiteral("color: %1; font-size: %2pt; font-weight: %3; background: transparent;")
      .arg(cssColor(c))
      .arg(pt)
      .arg(weight);
}

} // namespace tallowmark
