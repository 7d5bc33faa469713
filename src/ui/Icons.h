#pragma once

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
};

void paintIcon(QPainter &p, IconKind kind, const QRectF &box, const QColor &color);
QIcon makeIcon(IconKind kind, const QColor &color, int size = 24);

// An icon at a fixed size; its colour comes from a function read at every theme rebuild.
class IconView : public QWidget {
  Q_OBJECT
public:
  IconView(IconKind kind, double size, std::function<QColor()> color, QWidget *parent = nullptr);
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
