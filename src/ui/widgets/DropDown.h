// A drop-down list of choices: the platform's combo box, its arrow the kit's chevron drawn on
// the field in the text colour of the palette in force (the style sheet draws no arrow).
#pragma once

#include <QComboBox>

namespace tallowmark {

class DropDown : public QComboBox {
  Q_OBJECT
public:
  explicit DropDown(QWidget *parent = nullptr);

protected:
  void paintEvent(QPaintEvent *e) override;
};

} // namespace tallowmark
