// The session's "please end" signals taken as a quit: SIGTERM (a logout, a system shutdown),
// SIGINT (Ctrl+C in a terminal) and SIGHUP (the terminal went away) end the event loop the way
// closing the window does, so the quit-time flushes run and the instance lock is released.
#pragma once

namespace platform {

// Installs the handlers; the running QCoreApplication quits on the next pass of its event loop
// after one of the signals arrives. Call once, after the application object exists.
void quitOnTerminationSignals();

} // namespace platform
