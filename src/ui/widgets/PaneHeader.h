/*
 * A fixed-height bar with a title that shortens to fit, and action widgets at its right end.
 */
#pragma once

#include <QLabel>
#include <QWidget>

namespace tallowmark {

class PaneHeader : public QWidget {
  Q_OBJECT
public:
  PaneHeader(const QString &title, const QList<QWidget *> &actions = {}, bool centered = false,
             QWidget *parent = nullptr);
  void setTitle(const QString &title);
  QLabel *titleLabel() const { return m_title; }

protected:
  void paintEvent(QPaintEvent *) override;
  void resizeEvent(QResizeEvent *) override;

private:
  void elide();
  // The uncut title; the label's own text may be shortened, so don't read the title back from
  // titleLabel().
  QString m_full;
  QLabel *m_title;
};

} // namespace tallowmark
