#pragma once

#include "ui/Dialog.h"

#include <QWidget>

namespace tallowmark {

// A modal sheet: like a dialog, at most maxWidth wide, with a drag handle on top.
class Sheet : public Dialog {
  Q_OBJECT
public:
  Sheet(const QString &title, int maxWidth, QWidget *parent = nullptr);
};

} // namespace tallowmark
