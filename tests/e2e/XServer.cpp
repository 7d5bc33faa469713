#include "XServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#define DPY static_cast<Display *>(m_dpy)

XServer::XServer() : m_dpy(XOpenDisplay(nullptr)) {}

XServer::~XServer() {
  if (m_dpy)
    XCloseDisplay(DPY);
}

std::vector<XWin> XServer::windows() {
  std::vector<XWin> out;
  collect(DefaultRootWindow(DPY), out);
  return out;
}

std::optional<XWin> XServer::windowOf(qint64 pid) {
  for (const XWin &w : windows())
    if (w.pid == pid && !w.title.isEmpty() && viewable(w.id))
      return w;
  return std::nullopt;
}

void XServer::askToClose(unsigned long w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(DPY, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = long(XInternAtom(DPY, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(DPY, w, False, NoEventMask, &ev);
  XFlush(DPY);
}

QImage XServer::grab(unsigned long w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(DPY, w, &a))
    return {};
  XImage *img = XGetImage(DPY, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  if (!img)
    return {};
  QImage out(a.width, a.height, QImage::Format_RGB32);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      out.setPixel(x, y, QRgb(XGetPixel(img, x, y)) | 0xFF000000u);
  XDestroyImage(img);
  return out;
}

bool XServer::viewable(unsigned long w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(DPY, w, &a) && a.map_state == IsViewable;
}

void XServer::collect(unsigned long w, std::vector<XWin> &out) {
  char *name = nullptr;
  QString title;
  if (XFetchName(DPY, w, &name) && name) {
    title = QString::fromLocal8Bit(name);
    XFree(name);
  }
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char *data = nullptr;
  qint64 pid = -1;
  if (XGetWindowProperty(DPY, w, XInternAtom(DPY, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success &&
      data) {
    if (count == 1)
      pid = qint64(*reinterpret_cast<unsigned long *>(data));
    XFree(data);
  }
  out.push_back({w, title, pid});
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(DPY, w, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n; ++i)
      collect(children[i], out);
    if (children)
      XFree(children);
  }
}
