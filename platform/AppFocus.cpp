/*
 * Turns Qt's application state into one flag and signals its changes, with a forced value for
 * tests taking precedence.
 */
#include "platform/AppFocus.h"

#include <QGuiApplication>

namespace tallowmark {

AppFocus &AppFocus::instance() {
  static AppFocus *self = new AppFocus;
  return *self;
}

void AppFocus::start() {
  if (m_started)
    return;
  m_started = true;
  auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
  if (!app)
    return;
  connect(app, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState s) { setValue(s == Qt::ApplicationActive); });
}

void AppFocus::setValue(bool v) {
  // Compares what callers see, not m_value: while a value is forced, a platform change is stored
  // silently and shows once the force is lifted.
  const bool before = value();
  m_value = v;
  if (value() != before)
    emit changed();
}

void AppFocus::forceForTesting(std::optional<bool> v) {
  const bool before = value();
  m_forced = v;
  if (value() != before)
    emit changed();
}

} // namespace tallowmark
