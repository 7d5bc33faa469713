// A stored signature shown whole on white, or "No signature yet".
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

namespace tallowmark {

class SignaturePreview : public QWidget {
  Q_OBJECT
public:
  SignaturePreview(const QString &dataUrl, int height, QWidget *parent = nullptr);
  // Whether the data URL decoded to an image.
  bool showsImage() const { return !m_image.isNull(); }

protected:
  void paintEvent(QPaintEvent *) override;

private:
  QImage m_image;
};

} // namespace tallowmark
