// A row of a list that acts when chosen: a leading glyph, a title with an optional second line
// under it, and an optional chevron at the end. It takes the focus and answers Return and Space.
#pragma once

#include "ui/Icons.h"

#include <QAbstractButton>

class QLabel;

namespace tallowmark {

class ListRowButton : public QAbstractButton {
  Q_OBJECT
public:
  ListRowButton(IconKind icon, const QString &title, const QString &subtitle = {}, QWidget *parent = nullptr,
                bool chevron = false);
  QLabel *titleLabel() const { return m_title; }
  QLabel *subtitleLabel() const { return m_subtitle; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent *) override;
  void keyPressEvent(QKeyEvent *e) override;

private:
  QLabel *m_title;
  QLabel *m_subtitle = nullptr;
};

} // namespace tallowmark
