#include "SectionLabel.h"

#include "ui/Palette.h"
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
  QFont f = font();
  f.setPointSizeF(12);
  f.setWeight(QFont::DemiBold);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
  setFont(f);
  onThemeRebuild(this, [this] {
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, TmColors::textSecondary());
    setPalette(pal);
  });
}

} // namespace tallowmark
