// Waits and look-ups of the headless screen tests: events handled until a condition holds, a
// shown top-level widget found by object name, and a task run to its end.
#pragma once

#include "WaitFor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTest>
#include <QWidget>

#include <functional>

namespace testsupport {

// Handles events until condition() holds; whether it did within ms.
inline bool waitUntil(const std::function<bool()> &condition, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!condition()) {
    if (t.elapsed() > ms)
      return false;
    QTest::qWait(10);
  }
  return true;
}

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
