// A framed tile that acts when chosen: clicked anywhere on it, or Return or Space while it has the
// keyboard. Assistive technology sees it as a button under the name it is given.
#pragma once

#include <QFrame>

#include <functional>

namespace tallowmark {

class TapFrame : public QFrame {
  Q_OBJECT
public:
  explicit TapFrame(std::function<void()> onTap, QWidget *parent = nullptr);
  void tap() const {
    if (m_onTap)
      m_onTap();
  }

protected:
  void mouseReleaseEvent(QMouseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;

private:
  std::function<void()> m_onTap;
};

} // namespace tallowmark
