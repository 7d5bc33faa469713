/*
 * Maps each open dialog to the window it stands over; shown() and gone() edit the map and emit
 * changed() only when an entry really changes, while covers() searches it by window.
 */
#include "WindowCovers.h"

#include <QWidget>

#include <utility>

namespace tallowmark {

WindowCovers &WindowCovers::instance() {
  static WindowCovers covers;
  return covers;
}

bool WindowCovers::covers(const QWidget *w) {
  if (!w)
    return false;
  const QWidget *window = w->window();
  // A destroyed owner reads as null through its QPointer, so its entry matches no window.
  for (const QPointer<const QWidget> &owner : std::as_const(instance().m_open))
    if (owner == window)
      return true;
  return false;
}

void WindowCovers::shown(const QObject *dialog, const QWidget *ownerWindow) {
  if (!ownerWindow)
    return;
  const auto it = m_open.constFind(dialog);
  if (it != m_open.constEnd() && *it == ownerWindow)
    return;
  m_open.insert(dialog, ownerWindow);
  emit changed();
}

void WindowCovers::gone(const QObject *dialog) {
  if (m_open.remove(dialog) > 0)
    emit changed();
}

} // namespace tallowmark
