/*
 * Signals are turned into bytes on a socket pair, so no Qt code runs inside a signal handler. The
 * handler writes the signal number to one end; a notifier on the other end reads it from the event
 * loop and asks the application to quit.
 */
#include "QuitSignals.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

// The handler may only write to a descriptor; the event loop reads the other end.
int g_writeEnd = -1;

extern "C" void onTerminationSignal(int signo) {
  // write() may change errno, which the interrupted code may be about to read.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  [[maybe_unused]] const ssize_t n = ::write(g_writeEnd, &byte, 1);
  errno = saved;
}

} // namespace

void quitOnTerminationSignals() {
  if (g_writeEnd >= 0)
    return;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
    qWarning("signals: cannot open the quit channel; SIGTERM ends the program without its quit-time writes");
    return;
  }
  g_writeEnd = fds[0];
  auto *notifier = new QSocketNotifier(fds[1], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [fd = fds[1]] {
    unsigned char byte = 0;
    // The socket does not block, so this empties it and stops; several queued signals end in one
    // quit.
    while (::read(fd, &byte, 1) == 1)
      qInfo("signals: signal %d, quitting", int(byte));
    QCoreApplication::quit();
  });

  struct sigaction action = {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signo : {SIGTERM, SIGINT, SIGHUP})
    ::sigaction(signo, &action, nullptr);
}

} // namespace platform
