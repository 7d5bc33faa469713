// The few glyphs the identity screens draw beyond the kit's icons, and the small busy spinner.
#pragma once

#include <QColor>
#include <QIcon>
#include <QWidget>

#include <functional>

class QTimer;

namespace tallowmark {

enum class IdentityGlyph { add, paste, hub, badge, moreVert, chevronDown, chevronRight };

void paintIdentityGlyph(QPainter &p, IdentityGlyph glyph, const QRectF &box, const QColor &color);
QIcon identityGlyphIcon(IdentityGlyph glyph, const QColor &color, int size = 24);

// A glyph at a fixed size; its colour is read at every paint.
class GlyphView : public QWidget {
  Q_OBJECT
public:
  GlyphView(IdentityGlyph glyph, int size, std::function<QColor()> color, QWidget *parent = nullptr);
  void setGlyph(IdentityGlyph glyph);

protected:
  void paintEvent(QPaintEvent *) override;

private:
  IdentityGlyph m_glyph;
  std::function<QColor()> m_color;
};

// A turning arc; it turns only while shown.
class BusySpinner : public QWidget {
  Q_OBJECT
public:
  BusySpinner(int size, std::function<QColor()> color, QWidget *parent = nullptr);
  // The arc as an icon (for a button that shows it in place of its icon).
  static QIcon frame(int step, const QColor &color, int size);

protected:
  void paintEvent(QPaintEvent *) override;
  void showEvent(QShowEvent *) override;
  void hideEvent(QHideEvent *) override;

private:
  std::function<QColor()> m_color;
  QTimer *m_timer;
  int m_step = 0;
};

} // namespace tallowmark
