#pragma once

#include "ui/Dialog.h"

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

namespace tallowmark {

class SheetScrim;

// A modal sheet: like a dialog, at most maxWidth wide, with a drag handle on top. While it shows,
// a scrim covers the window under it: a press on the scrim is a tap outside the sheet.
class Sheet : public Dialog {
  Q_OBJECT
public:
  Sheet(const QString &title, int maxWidth, QWidget *parent = nullptr);
  ~Sheet() override;

  // What a tap outside does; by default the same as the window's close button.
  virtual void tapOutside();

protected:
  // Where a sheet goes: its window's area, or the screen's when it has no window.
  QRect ownerArea() const;
  // As wide as maxWidth allows in area, with a margin each side, never narrower than 320.
  static int widthIn(const QRect &area, int maxWidth);
  // Up from the bottom edge of area for a sheet of that height, inside the screen. A position
  // is the frame's, and the frame adds its margins to the sheet's height.
  QPoint bottomPlace(const QRect &area, int sheetHeight) const;

  void prepareOpen(QWidget *context) override;
  void showEvent(QShowEvent *e) override;
  void hideEvent(QHideEvent *e) override;

private:
  QPointer<SheetScrim> m_scrim;
  bool m_placed = false;
};

} // namespace tallowmark
