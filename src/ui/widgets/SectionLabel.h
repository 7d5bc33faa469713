/*
 * A label that holds its text upper-cased, padded by 12 above and 6 below by default.
 */
#pragma once

#include <QLabel>
#include <QMargins>
#include <QWidget>

namespace tallowmark {

class SectionLabel : public QLabel {
  Q_OBJECT
public:
  explicit SectionLabel(const QString &text, QMargins padding = QMargins(0, 12, 0, 6),
                        QWidget *parent = nullptr);
};

} // namespace tallowmark
