#pragma once

#include "Style.h"

#include <QColor>
#include <QWidget>
#include <functional>

namespace tallowmark {

// Icons drawn with the painter, so the frame needs no icon theme on the machine.
enum class IconKind {
  none,
  checkCircle,
  error,
  infoOutline,
  lockOutline,
  chatBubbleOutline,
  search,
  close,
  copy,
  warning,
  person,
  settings,
  home,
  key,
  people,
  history,
  menu,
  qrCode,
  personAdd,
  groupAdd,
  hub,
  swap,
  pen,
  verifiedUser,
  flag,
  link,
  chevronRight,
  refresh,
  pasteGo,
  settingsFilled,
  homeFilled,
  chatBubble,
  block,
  hourglass,
  mail,
  document,
  payment,
  download,
  restart,
  openInNew,
  check,
  keyboard,
  gesture,
  deleteOutline,
  undo,
  encryption,
  backup,
  restore,
  bell,
  speaker,
  send,
  arrowBack,
  image,
  tick,
  doubleTick,
  clock,
  alert,
  verified,
  shieldAlert,
  trash,
  add,
  paste,
  badge,
  moreVert,
  chevronDown,
  save,
  visibility,
  visibilityOff,
  fingerprint,
};

void paintIcon(QPainter &p, IconKind kind, const QRectF &box, const QColor &color);
QIcon makeIcon(IconKind kind, const QColor &color, int size = 24);
// The icon in a tone: drawn at every paint in that tone of the palette in force, so it follows a
// palette switch. It is drawn at most `size` wide.
QIcon glyphIcon(IconKind kind, Tone tone = Tone::primary, int size = 24);

// An icon at a fixed size; its colour comes from a function read at every paint.
class IconView : public QWidget {
  Q_OBJECT
public:
  IconView(IconKind kind, double size, std::function<QColor()> color, QWidget *parent = nullptr);
  IconView(IconKind kind, double size, Tone tone, QWidget *parent = nullptr);
  IconKind kind() const { return m_kind; }
  QColor color() const { return m_color(); }
  void setKind(IconKind kind);
  void setColorSource(std::function<QColor()> color);

protected:
  void paintEvent(QPaintEvent *) override;

private:
  IconKind m_kind;
  std::function<QColor()> m_color;
};

} // namespace tallowmark
