/*
 * Talks to an X server over one connection: it walks the window tree, injects input, reads pixels
 * and fetches the clipboard. The constructor opens the connection, and the methods use it without
 * a null check, so ok() has to hold before they are called. Window searches filter the flat list
 * that collect() builds by recursion from the root. key() and type() name no window: their events
 * go to whichever one holds the keyboard, so focus() comes first. Requests are buffered by Xlib,
 * hence the flush or sync before a method waits or returns.
 */
#include "XServer.h"

#include <QThread>

#include <cstdio>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

// The header holds the connection as a void pointer and so needs no Xlib include; this casts it
// back.
#define DPY static_cast<Display *>(m_dpy)

namespace {

// Windows of the program come and go while a test looks at them (a dialog closing between the
// listing and a focus request): such a request fails and is only reported, where Xlib's own
// handler would end the test process.
int reportError(Display *d, XErrorEvent *e) {
  char text[128];
  XGetErrorText(d, e->error_code, text, sizeof text);
  std::fprintf(stderr, "X error ignored: %s (request %d)\n", text, e->request_code);
  return 0;
}

} // namespace

XServer::XServer() : m_dpy(XOpenDisplay(nullptr)) {
  // Xlib keeps one error handler per process, so this also covers other connections the process
  // has open.
  XSetErrorHandler(&reportError);
}

XServer::~XServer() {
  if (m_dpy)
    XCloseDisplay(DPY);
}

std::optional<QByteArray> XServer::clipboard(const char *format) {
  const Atom selection = XInternAtom(DPY, "CLIPBOARD", False);
  if (XGetSelectionOwner(DPY, selection) == None)
    return std::nullopt;
  // Created on first use and kept for later calls. It is never mapped; it only receives the answer
  // and carries the property the owner writes to, and closing the connection removes it.
  if (!m_requestor)
    m_requestor = XCreateSimpleWindow(DPY, DefaultRootWindow(DPY), 0, 0, 1, 1, 0, 0, 0);
  const Atom target = XInternAtom(DPY, format, False);
  const Atom property = XInternAtom(DPY, "TM_E2E_CLIPBOARD", False);
  XDeleteProperty(DPY, m_requestor, property);
  XConvertSelection(DPY, selection, target, property, m_requestor, CurrentTime);
  XFlush(DPY);
  // The check doesn't block, so an owner that never answers costs about two seconds: 200 rounds of
  // 10 ms.
  for (int i = 0; i < 200; ++i) {
    XEvent ev;
    if (XCheckTypedWindowEvent(DPY, m_requestor, SelectionNotify, &ev)) {
      // An owner that can't supply the requested format answers with no property.
      if (ev.xselection.property == None)
        return std::nullopt;
      Atom type;
      int bits;
      unsigned long count, after;
      unsigned char *data = nullptr;
      // The length counts 32-bit units, so up to 4 MiB is read. True deletes the property once it
      // has been read to its end.
      if (XGetWindowProperty(DPY, m_requestor, property, 0, 1 << 20, True, AnyPropertyType, &type, &bits,
                             &count, &after, &data) != Success)
        return std::nullopt;
      // Xlib hands out 32-bit items as longs. Where a long has 8 bytes, three atoms take 24 bytes,
      // not 12.
      const int unit = bits == 32 ? int(sizeof(long)) : bits / 8;
      QByteArray out(reinterpret_cast<const char *>(data), qsizetype(count) * unit);
      XFree(data);
      return out;
    }
    QThread::msleep(10);
  }
  return std::nullopt;
}

QStringList XServer::clipboardFormats() {
  QStringList out;
  const std::optional<QByteArray> atoms = clipboard("TARGETS");
  if (!atoms)
    return out;
  const auto *list = reinterpret_cast<const Atom *>(atoms->constData());
  for (qsizetype i = 0; i < atoms->size() / qsizetype(sizeof(Atom)); ++i) {
    char *name = XGetAtomName(DPY, list[i]);
    if (name) {
      out << QString::fromLatin1(name);
      XFree(name);
    }
  }
  return out;
}

std::vector<XWin> XServer::windows() {
  std::vector<XWin> out;
  collect(DefaultRootWindow(DPY), out);
  return out;
}

std::optional<XWin> XServer::windowOf(qint64 pid) {
  // The viewable check comes last because it costs a round trip to the server for each window.
  for (const XWin &w : windows())
    if (w.pid == pid && !w.title.isEmpty() && viewable(w.id))
      return w;
  return std::nullopt;
}

std::vector<XWin> XServer::windowsOf(qint64 pid) {
  std::vector<XWin> out;
  for (const XWin &w : windows())
    if (w.pid == pid && !w.title.isEmpty() && viewable(w.id))
      out.push_back(w);
  return out;
}

unsigned long XServer::root() {
  return DefaultRootWindow(DPY);
}

void XServer::askToClose(unsigned long w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(DPY, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = long(XInternAtom(DPY, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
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
  // A mapped window with an unmapped ancestor is not viewable either.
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
  // Stays -1 for a window that names no process.
  qint64 pid = -1;
  if (XGetWindowProperty(DPY, w, XInternAtom(DPY, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success &&
      data) {
    if (count == 1)
      pid = qint64(*reinterpret_cast<unsigned long *>(data));
    XFree(data);
  }
  // A parent is listed before its children, and XQueryTree gives siblings from bottom to top;
  // windowsOf() gets its stacking order from this.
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

bool XServer::hasXTest() {
  int event, error, major, minor;
  return XTestQueryExtension(DPY, &event, &error, &major, &minor);
}

void XServer::focus(unsigned long w) {
  XRaiseWindow(DPY, w);
  XSetInputFocus(DPY, w, RevertToParent, CurrentTime);
  XSync(DPY, False);
  QThread::msleep(150);
}

namespace {

void press(Display *d, KeyCode code, bool down) {
  XTestFakeKeyEvent(d, code, down, CurrentTime);
}

} // namespace

void XServer::key(const char *keysym, const std::vector<const char *> &modifiers) {
  std::vector<KeyCode> mods;
  for (const char *m : modifiers)
    mods.push_back(XKeysymToKeycode(DPY, XStringToKeysym(m)));
  const KeyCode code = XKeysymToKeycode(DPY, XStringToKeysym(keysym));
  for (KeyCode m : mods)
    press(DPY, m, true);
  press(DPY, code, true);
  press(DPY, code, false);
  // Released in reverse, so modifiers nest: Control, Shift, key, then Shift and Control up.
  for (auto it = mods.rbegin(); it != mods.rend(); ++it)
    press(DPY, *it, false);
  XSync(DPY, False);
  QThread::msleep(30);
}

void XServer::type(const QString &text) {
  for (QChar c : text) {
    // For printable ASCII the keysym equals the character code: "A" is 0x41.
    const KeySym sym = c == QLatin1Char(' ') ? XK_space : KeySym(c.unicode());
    const KeyCode code = XKeysymToKeycode(DPY, sym);
    // A character on the shifted level of its key (upper case, most punctuation).
    KeySym *syms = nullptr;
    int perCode = 0;
    syms = XGetKeyboardMapping(DPY, code, 1, &perCode);
    // For "A" the key's levels are "a" and "A", so Shift is held; for "a" the first level already
    // matches.
    const bool shifted = syms && perCode > 1 && syms[0] != sym && syms[1] == sym;
    if (syms)
      XFree(syms);
    const KeyCode shift = XKeysymToKeycode(DPY, XK_Shift_L);
    if (shifted)
      press(DPY, shift, true);
    press(DPY, code, true);
    press(DPY, code, false);
    if (shifted)
      press(DPY, shift, false);
    XSync(DPY, False);
    QThread::msleep(15);
  }
}

void XServer::click(unsigned long w, int x, int y) {
  Window child;
  int rx = 0, ry = 0;
  // The pointer moves in root coordinates: point (10, 20) of a window at (100, 50) becomes (110,
  // 70).
  XTranslateCoordinates(DPY, w, DefaultRootWindow(DPY), x, y, &rx, &ry, &child);
  XTestFakeMotionEvent(DPY, -1, rx, ry, CurrentTime);
  XSync(DPY, False);
  QThread::msleep(50);
  XTestFakeButtonEvent(DPY, 1, True, CurrentTime);
  XTestFakeButtonEvent(DPY, 1, False, CurrentTime);
  XSync(DPY, False);
  QThread::msleep(100);
}

QString XServer::clipboardText(int ms) {
  // A window of its own for each call, so a late answer to one call can't be taken for the answer
  // to the next.
  const Window requestor = XCreateSimpleWindow(DPY, DefaultRootWindow(DPY), 0, 0, 1, 1, 0, 0, 0);
  const Atom property = XInternAtom(DPY, "TM_E2E_CLIPBOARD", False);
  XConvertSelection(DPY, XInternAtom(DPY, "CLIPBOARD", False), XInternAtom(DPY, "UTF8_STRING", False),
                    property, requestor, CurrentTime);
  XFlush(DPY);
  QString text;
  for (int waited = 0; waited < ms; waited += 20) {
    XEvent event;
    if (XCheckTypedWindowEvent(DPY, requestor, SelectionNotify, &event)) {
      if (event.xselection.property != None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(DPY, requestor, property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                               &count, &after, &data) == Success &&
            data) {
          text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(count));
          XFree(data);
        }
      }
      // A refusal also ends the wait, leaving the text empty.
      break;
    }
    QThread::msleep(20);
  }
  XDestroyWindow(DPY, requestor);
  return text;
}
