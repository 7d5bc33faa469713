// The application library's entry and its embedding in the host.
#pragma once

#include <QStringList>
#include <functional>
#include <qcoro/qcorotask.h>

class QWidget;

namespace tallowmark {

// Where the root element goes: the host's view. Without one the root is shown as a window of
// its own (tests, tools).
using RootPresenter = std::function<void(QWidget *root)>;
void setRootPresenter(RootPresenter presenter);

// Hands the root element to the toolkit; exactly one root per process.
void runApp(QWidget *root);
// Runs fn once, right after the root's first frame has been drawn.
void scheduleAfterFirstFrame(std::function<void()> fn);

// Brings the process up in its fixed order; the arguments are the start options (without the
// program name). Completes once the root has been handed over.
QCoro::Task<void> main(QStringList arguments);

} // namespace tallowmark
