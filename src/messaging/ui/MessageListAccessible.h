// What assistive technology reads of a message list: a list whose items are its rows (the day
// separators and the messages), each named by its text and placed where it is drawn. Qt gives
// its own item views such an interface; a view of our own gets it here.
#pragma once

class QAccessibleInterface;
class QObject;
class QString;

namespace tallowmark {

// The accessibility factory of MessageListView (installed once with QAccessible::installFactory).
QAccessibleInterface *messageListAccessible(const QString &className, QObject *object);

} // namespace tallowmark
