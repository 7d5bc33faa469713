/*
 * Encodes bytes with libqrencode into a plain matrix of dark and light modules, and paints such a
 * matrix in a fixed square widget. The two halves share only QrMatrix, so encoding is done before
 * a view exists.
 */
#include "QrCodeView.h"

#include "ui/Style.h"

#include <QPainter>

#include <qrencode.h>

#include <memory>

namespace tallowmark {

std::optional<QrMatrix> encodeQrBytes(const QByteArray &bytes) {
  // Through an input object: it also takes no bytes at all, where the one-call form refuses.
  std::unique_ptr<QRinput, decltype(&QRinput_free)> input(QRinput_new2(0, QR_ECLEVEL_M), &QRinput_free);
  if (!input)
    return std::nullopt;
  // Empty input skips the append, and the encoder gets an input with no data in it.
  if (!bytes.isEmpty() && QRinput_append(input.get(), QR_MODE_8, int(bytes.size()),
                                         reinterpret_cast<const unsigned char *>(bytes.constData())) != 0)
    return std::nullopt;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeInput(input.get()), &QRcode_free);
  if (!code)
    return std::nullopt;
  QrMatrix m;
  m.width = code->width;
  m.version = code->version;
  m.dark.resize(size_t(code->width) * size_t(code->width));
  // Only the lowest bit of a module's byte says dark or light; the others describe its role in the
  // symbol.
  for (size_t i = 0; i < m.dark.size(); ++i)
    m.dark[i] = code->data[i] & 1;
  return m;
}

QrCodeView::QrCodeView(QrMatrix matrix, int side, QWidget *parent)
    : QWidget(parent), m_matrix(std::move(matrix)) {
  setObjectName(QStringLiteral("qrCode"));
  setFixedSize(side, side);
  setAccessibleName(QStringLiteral("QR code"));
}

void QrCodeView::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(paperColor());
  p.drawRoundedRect(QRectF(rect()), 12, 12);
  if (m_matrix.width <= 0)
    return;
  // A quiet zone of four modules keeps the code readable against any background.
  const int modules = m_matrix.width + 8;
  // Whole pixels per module: 21 modules in a side of 240 give 240 / 29 = 8, and an offset of (240
  // - 168) / 2 = 36. The remainder widens the margin.
  const int cell = std::max(1, width() / modules);
  const int offset = (width() - cell * m_matrix.width) / 2;
  // Smoothed edges could leave faint seams between neighbouring dark cells.
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setBrush(paperInkColor());
  for (int y = 0; y < m_matrix.width; ++y)
    for (int x = 0; x < m_matrix.width; ++x)
      if (m_matrix.at(x, y))
        p.drawRect(offset + x * cell, offset + y * cell, cell, cell);
}

} // namespace tallowmark
