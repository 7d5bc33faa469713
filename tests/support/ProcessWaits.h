// Waits on child processes started by the tests.
#pragma once

#include <QProcess>

namespace testsupport {

// Waits up to ms for a child process to end. One whose end an event loop already took (a wait
// for its output, a coroutine run to completion) has ended too: QProcess::waitForFinished alone
// answers false for it.
inline bool processEnded(QProcess &p, int ms) {
  return p.state() == QProcess::NotRunning || p.waitForFinished(ms) || p.state() == QProcess::NotRunning;
}

} // namespace testsupport
