// Replacing a part of a screen whole. A widget taken out of a window or put into one walks the
// window's focus chain, so a screen that moves its rows one by one pays in the square of their
// number; building the new part outside the window and swapping it in pays once.
#pragma once

class QWidget;

namespace tallowmark {

// Takes the widget out of the tree at once, so nothing finds it any more, and frees it once the
// events under way have run (one of its children may be running the click that led here).
void discardLater(QWidget *widget);

// Puts `fresh` in `part`'s place in its parent's layout, discards the old part and makes `part`
// the fresh one, shown if its parent is. False, with `fresh` deleted and `part` kept, when `part`
// is not in its parent's layout.
bool swapIn(QWidget *&part, QWidget *fresh);

} // namespace tallowmark
