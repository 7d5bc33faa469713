#include "Sheet.h"

#include "ui/Dialog.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRectF>
#include <QScreen>
#include <QString>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>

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

// Covers the sheet's window while the sheet shows. The window itself stays enabled (a modal
// window would swallow the press before anything saw it), so the scrim takes every press and
// key that reaches the window and hands them to the sheet.
class SheetScrim : public QWidget {
public:
  SheetScrim(Sheet *sheet, QWidget *window) : QWidget(window), m_sheet(sheet) {
    setObjectName(QStringLiteral("sheetScrim"));
    setSurface(this, SurfaceRole::scrim);
    setFocusPolicy(Qt::StrongFocus);
    window->installEventFilter(this);
    hide();
  }
  void cover() {
    if (!isVisible())
      m_returnFocus = parentWidget()->focusWidget();
    setGeometry(parentWidget()->rect());
    show();
    raise();
    // The window's keyboard comes here (and so back to the sheet) while the sheet shows.
    setFocus(Qt::OtherFocusReason);
  }
  void uncover() {
    if (!isVisible())
      return;
    hide();
    if (m_returnFocus && m_returnFocus != this && m_returnFocus->isVisible())
      m_returnFocus->setFocus(Qt::OtherFocusReason);
    m_returnFocus = nullptr;
  }

protected:
  void mousePressEvent(QMouseEvent *e) override {
    e->accept();
    if (m_sheet)
      m_sheet->tapOutside();
  }
  void mouseReleaseEvent(QMouseEvent *e) override { e->accept(); }
  void mouseDoubleClickEvent(QMouseEvent *e) override { e->accept(); }
  void wheelEvent(QWheelEvent *e) override { e->accept(); }
  void keyPressEvent(QKeyEvent *e) override {
    e->accept();
    backToSheet();
  }
  void focusInEvent(QFocusEvent *) override { backToSheet(); }
  bool event(QEvent *e) override {
    // Shortcuts of the window under the sheet do not fire while it shows.
    if (e->type() == QEvent::ShortcutOverride) {
      e->accept();
      return true;
    }
    return QWidget::event(e);
  }
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
      setGeometry(parentWidget()->rect());
    return false;
  }

private:
  void backToSheet() {
    if (m_sheet && m_sheet->isVisible()) {
      m_sheet->raise();
      m_sheet->activateWindow();
    }
  }
  QPointer<Sheet> m_sheet;
  QPointer<QWidget> m_returnFocus;
};

Sheet::Sheet(const QString &title, int maxWidth, QWidget *parent) : Dialog(title, parent) {
  setObjectName(QStringLiteral("sheet"));
  // A sheet takes its width from its window, not from the dialogs' common bounds.
  setMaximumWidth(maxWidth);
  setWidthFloor(0);
  m_outer->setContentsMargins(24, 6, 24, 16);
  m_outer->insertWidget(0, new DragHandle(this));
}

Sheet::~Sheet() {
  delete m_scrim;
}

void Sheet::tapOutside() {
  close();
}

void Sheet::prepareOpen(QWidget *context) {
  if (!context) {
    Dialog::prepareOpen(context);
    return;
  }
  // Not window-modal: the scrim blocks the window instead, and sees the taps outside.
  setWindowModality(Qt::NonModal);
  if (!m_scrim)
    m_scrim = new SheetScrim(this, context->window());
}

void Sheet::showEvent(QShowEvent *e) {
  Dialog::showEvent(e);
  if (m_scrim)
    m_scrim->cover();
  if (m_placed)
    return;
  m_placed = true;
  // At the bottom of its window, inside the screen (a sheet that places itself moves on from here).
  const QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr;
  if (!owner)
    return;
  move(bottomPlace(owner->geometry(), height()));
}

QRect Sheet::ownerArea() const {
  const QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr;
  return owner ? owner->geometry() : (screen() ? screen()->availableGeometry() : QRect(0, 0, 1200, 820));
}

int Sheet::widthIn(const QRect &area, int maxWidth) {
  return std::min(maxWidth, std::max(320, area.width() - 32));
}

QPoint Sheet::bottomPlace(const QRect &area, int sheetHeight) const {
  const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
  const int outer = sheetHeight + frame.top() + frame.bottom();
  QPoint at(area.center().x() - width() / 2, area.bottom() - outer - 16);
  if (const QScreen *s = screen()) {
    const QRect avail = s->availableGeometry();
    at.setY(std::clamp(at.y(), avail.top(), std::max(avail.top(), avail.bottom() + 1 - outer)));
  }
  return at;
}

void Sheet::hideEvent(QHideEvent *e) {
  // Hidden also while the lock screen covers the windows: the scrim goes with it.
  if (m_scrim)
    m_scrim->uncover();
  Dialog::hideEvent(e);
}

} // namespace tallowmark
