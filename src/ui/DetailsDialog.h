/*
 * Declares a captioned value and the coroutine that shows a list of them.
 */
#pragma once

#include <QWidget>
#include <qcoro/qcorotask.h>

namespace tallowmark {

struct DetailRow {
  QString label;
  QString value;
  bool mono = false;
};
QCoro::Task<void> showDetailsDialog(QWidget *context, const QString &title, const QList<DetailRow> &rows);

} // namespace tallowmark
