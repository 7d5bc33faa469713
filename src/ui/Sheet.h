#pragma once

#include "ui/Dialog.h"

#include <QPointer>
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
  void prepareOpen(QWidget *context) override;
  void showEvent(QShowEvent *e) override;
  void hideEvent(QHideEvent *e) override;

private:
  QPointer<SheetScrim> m_scrim;
  bool m_placed = false;
};

} // namespace tallowmark
