// The fill sheet's "first visit" badge: a flag and the words, on a tint of the warning colour.
#pragma once

#include <QWidget>

class QLabel;

namespace tallowmark::fill {

class FirstVisitBadge : public QWidget {
  Q_OBJECT
public:
  explicit FirstVisitBadge(QWidget *parent);

protected:
  void paintEvent(QPaintEvent *) override;

private:
  QLabel *m_text;
};

} // namespace tallowmark::fill
