// A QR code of raw bytes (byte mode, error correction M, the smallest version that holds
// them), dark modules on white inside a white rounded frame.
#pragma once

#include <QByteArray>
#include <QWidget>

#include <optional>
#include <vector>

namespace tallowmark {

struct QrMatrix {
  int width = 0;
  std::vector<bool> dark; // row by row
  int version = 0;
  bool at(int x, int y) const { return dark[size_t(y * width + x)]; }
};

// None when the bytes do not fit any QR version.
std::optional<QrMatrix> encodeQrBytes(const QByteArray &bytes);

class QrCodeView : public QWidget {
  Q_OBJECT
public:
  QrCodeView(QrMatrix matrix, int side, QWidget *parent = nullptr);
  const QrMatrix &matrix() const { return m_matrix; }

protected:
  void paintEvent(QPaintEvent *) override;

private:
  QrMatrix m_matrix;
};

} // namespace tallowmark
