// The white paper of the signature pad with its signing line and "✕": in draw mode the pen
// draws on it, in type mode it shows the typed name in the script face.
#pragma once

#include <QString>
#include <QWidget>

namespace tallowmark {

class SignaturePadController;

class SignaturePaper : public QWidget {
  Q_OBJECT
public:
  explicit SignaturePaper(SignaturePadController *pad, QWidget *parent = nullptr);

  // true: pointer strokes go to the pad; false: the text is shown.
  void setDrawing(bool drawing);
  bool drawing() const { return m_drawing; }
  void setText(const QString &text);

protected:
  void paintEvent(QPaintEvent *) override;
  void mousePressEvent(QMouseEvent *e) override;
  void mouseMoveEvent(QMouseEvent *e) override;
  void mouseReleaseEvent(QMouseEvent *e) override;

private:
  SignaturePadController *m_pad;
  QString m_text;
  bool m_drawing = false;
};

} // namespace tallowmark
