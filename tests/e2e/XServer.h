// A small client of the X server for the end-to-end tests: windows with their titles and
// owning processes, a close request as a window manager sends it, and a window's pixels.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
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
  // Every viewable, titled window of the process, in stacking order (the topmost last).
  std::vector<XWin> windowsOf(qint64 pid);
  unsigned long root();
  void askToClose(unsigned long window);
  QImage grab(unsigned long window);

  // Input as a user gives it, through the XTest extension. The window is raised and given the
  // keyboard first: without a window manager nobody else does.
  bool hasXTest();
  void focus(unsigned long window);
  // Printable ASCII typed key by key.
  void type(const QString &text);
  // One key with modifiers, e.g. key("Return"), key("comma", {"Control_L"}).
  void key(const char *keysym, const std::vector<const char *> &modifiers = {});
  // A left click at a point of the window.
  void click(unsigned long window, int x, int y);
  // The text on the clipboard (as UTF-8), asked of its owner; empty when nobody answers in time.
  QString clipboardText(int ms = 3000);

  // The clipboard (not the selection) as its owner hands it out: the text, and the names of the
  // formats it offers. None when nobody owns the clipboard (it was cleared) or no answer came.
  std::optional<QByteArray> clipboard(const char *format = "UTF8_STRING");
  QStringList clipboardFormats();

private:
  bool viewable(unsigned long w);
  void collect(unsigned long w, std::vector<XWin> &out);
  void *m_dpy;
  unsigned long m_requestor = 0;
};

// Runs the tests on an X server of their own on a display it picks itself (unless
// TM_E2E_USE_DISPLAY says to use $DISPLAY).
int runTestsOnOwnXServer(int argc, char **argv);
