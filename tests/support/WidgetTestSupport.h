// Waits and look-ups of the headless screen tests: events handled until a condition holds, a
// shown top-level widget found by object name, and a task run to its end.
#pragma once

#include "Waits.h"

#include <QApplication>
#include <QString>
#include <QTest>
#include <QWidget>

#include <functional>

namespace testsupport {

// The shown top-level widget of that object name and type; null when there is none.
template <typename T> T *topLevel(const QString &name) {
  for (QWidget *w : QApplication::topLevelWidgets())
    if (w->objectName() == name && w->isVisible())
      if (auto *t = qobject_cast<T *>(w))
        return t;
  return nullptr;
}

template <typename T> T run(QCoro::Task<T> task) {
  return testsupport::waitFor(std::move(task));
}

} // namespace testsupport
