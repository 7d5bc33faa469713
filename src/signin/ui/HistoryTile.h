// One row of the history tabs: a round badge, title and subtitle, and trailing text; a tap
// runs its action.
#pragma once

#include "ui/Icons.h"

#include <QAbstractButton>
#include <QColor>

#include <functional>

class QLabel;

namespace tallowmark {

class HistoryTile : public QAbstractButton {
  Q_OBJECT
public:
  struct Look {
    IconKind icon = IconKind::none;
    std::function<QColor()> color; // badge icon; the badge is a tint of it
    double tint = 0.18;
    QString title;
    QString subtitle;
    bool monoSubtitle = false;
    QString trailingTop;   // in the badge colour
    QString trailingBelow; // muted
    bool chevron = false;
  };

  HistoryTile(Look look, std::function<void()> onTap, QWidget *parent = nullptr);
  const Look &look() const { return m_look; }
  QSize sizeHint() const override { return {480, 64}; }

protected:
  void paintEvent(QPaintEvent *) override;

private:
  Look m_look;
};

} // namespace tallowmark
