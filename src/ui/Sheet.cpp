#include "Sheet.h"

#include "ui/Dialog.h"
#include "ui/Palette.h"
#include "ui/Theme.h"

#include <QPaintEvent>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QVBoxLayout>

namespace tallowmark {

namespace {
class DragHandle : public QWidget {
public:
  explicit DragHandle(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sheetHandle"));
    setFixedHeight(12);
  }

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(TmColors::divider());
    p.drawRoundedRect(QRectF(width() / 2.0 - 18, 4, 36, 4), 2, 2);
  }
};
} // namespace

Sheet::Sheet(const QString &title, int maxWidth, QWidget *parent) : Dialog(title, parent) {
  setObjectName(QStringLiteral("sheet"));
  setMaximumWidth(maxWidth);
  m_outer->setContentsMargins(24, 6, 24, 16);
  m_outer->insertWidget(0, new DragHandle(this));
}

} // namespace tallowmark
