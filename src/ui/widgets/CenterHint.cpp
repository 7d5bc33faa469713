#include "CenterHint.h"

#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"
#include "ui/widgets/EmptyState.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QMargins>
#include <QString>
#include <QVBoxLayout>

namespace tallowmark {

CenterHint::CenterHint(IconKind icon, const QString &title, const QString &subtitle, QWidget *action,
                       QWidget *parent)
    : QScrollArea(parent) {
  setScrollsWithFocus(this);
  setObjectName(QStringLiteral("centerHint"));
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  auto *holder = new QWidget;
  auto *layout = new QVBoxLayout(holder);
  layout->addStretch(1);
  // Centred by stretches, not by an alignment: an aligned item gets its size hint's height, which
  // clips a title that wraps; here the labels' height follows the width they are given.
  auto *state = new EmptyState(icon, title, subtitle, QMargins(24, 24, 24, 24), 56, action, holder);
  state->setMaximumWidth(480);
  auto *row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(state, 4);
  row->addStretch(1);
  layout->addLayout(row);
  layout->addStretch(1);
  setWidget(holder);
  viewport()->setAutoFillBackground(false);
  setSurface(holder, SurfaceRole::clear);
}

} // namespace tallowmark
