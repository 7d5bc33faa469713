// A one-line label that cuts its text with an ellipsis when it is given less width than the text
// needs, so a mark placed right after it stays in sight.
#pragma once

#include <QLabel>

namespace tallowmark {

class OneLineLabel : public QLabel {
  Q_OBJECT
public:
  explicit OneLineLabel(const QString &text = {}, QWidget *parent = nullptr);
  QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent *) override;
};

} // namespace tallowmark
