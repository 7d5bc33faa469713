#include "SectionLabel.h"

#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"

#include <QFont>
#include <QPalette>
#include <QSizePolicy>
#include <QString>

namespace tallowmark {

SectionLabel::SectionLabel(const QString &text, QMargins padding, QWidget *parent)
    : QLabel(text.toUpper(), parent) {
  setObjectName(QStringLiteral("sectionLabel"));
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setContentsMargins(padding);
  // The sheet sets size and weight; the spacing it cannot express stays on the font.
  QFont f = font();
  f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
  setFont(f);
  setTextRole(this, TextRole::overline, Tone::secondary);
}

} // namespace tallowmark
