// A small client of the X server for the end-to-end tests: windows with their titles and
// owning processes, a close request as a window manager sends it, and a window's pixels.
#pragma once

#include <QImage>
#include <QString>
#include <optional>
#include <vector>

struct XWin {
  unsigned long id;
  QString title;
  qint64 pid;
};

class XServer {
public:
  XServer();
  ~XServer();
  XServer(const XServer &) = delete;
  XServer &operator=(const XServer &) = delete;
  bool ok() const { return m_dpy != nullptr; }

  std::vector<XWin> windows();
  // The viewable, titled window of the process.
  std::optional<XWin> windowOf(qint64 pid);
  void askToClose(unsigned long window);
  QImage grab(unsigned long window);

private:
  bool viewable(unsigned long w);
  void collect(unsigned long w, std::vector<XWin> &out);
  void *m_dpy;
};
