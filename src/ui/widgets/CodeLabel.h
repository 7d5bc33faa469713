// A long identifier (a key, a content id, a VLAD) shown whole: it wraps between any two
// characters, since it has no spaces to wrap at, and never runs past its box. Copying it is its
// copy button's job.
#pragma once

#include <QLabel>

class QTextLayout;

namespace tallowmark {

class CodeLabel : public QLabel {
  Q_OBJECT
public:
  explicit CodeLabel(const QString &text = {}, QWidget *parent = nullptr);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent *) override;

private:
  // Lays the text out at that width; the height it takes.
  int layOut(QTextLayout &layout, int width) const;
};

} // namespace tallowmark
