// What assistive technology reads of an item view of the screens: a list whose items are its
// rows, each named by its Qt::AccessibleTextRole and placed where it is drawn. A row shows only
// while its view is on screen and the row inside the viewport, and is focused only while the
// view has the keyboard and the row is current: Qt's own cells report the current row of a view
// hidden with its section as focused and showing.
#pragma once

class QAbstractItemView;

namespace tallowmark {

// Gives the view that interface; called before assistive technology first asks for it.
void useItemViewAccessible(QAbstractItemView *view);

} // namespace tallowmark
