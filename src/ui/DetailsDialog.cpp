/*
 * Builds a dialog with one block per row, a caption with a copy button above its value, and
 * suspends until the dialog closes. The button handlers outlive the loop that creates them, so
 * they carry their own copies of what they need.
 */
#include "DetailsDialog.h"

#include "ui/Dialog.h"
#include "ui/Icons.h"
#include "ui/MessageBarHost.h"
#include "ui/Style.h"
#include "ui/widgets/CodeLabel.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QToolButton>
#include <QVBoxLayout>

namespace tallowmark {

QCoro::Task<void> showDetailsDialog(QWidget *context, const QString &title, const QList<DetailRow> &rows) {
  // The context can be destroyed while the dialog is open; the guarded pointer then turns null and
  // the copy handler skips its message.
  QPointer<QWidget> opener(context);
  auto *dialog = new Dialog(title, context ? context->window() : nullptr);
  dialog->setObjectName(QStringLiteral("detailsDialog"));
  auto *body = new QWidget;
  body->setMaximumWidth(560);
  auto *column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  for (const DetailRow &row : rows) {
    auto *head = new QHBoxLayout;
    auto *label = new QLabel(row.label, body);
    label->setObjectName(QStringLiteral("detailLabel"));
    label->setTextFormat(Qt::PlainText);
    auto *copy = new QToolButton(body);
    copy->setObjectName(QStringLiteral("detailCopy"));
    copy->setToolTip(QStringLiteral("Copy ") + row.label);
    copy->setAccessibleName(copy->toolTip());
    copy->setAutoRaise(true);
    head->addWidget(label, 1);
    head->addWidget(copy);
    // An identifier has no spaces to wrap at: it wraps between any two characters instead.
    QLabel *value = row.mono ? new CodeLabel(row.value, body) : new QLabel(row.value, body);
    value->setObjectName(QStringLiteral("detailValue"));
    value->setTextFormat(Qt::PlainText);
    if (!row.mono) {
      value->setWordWrap(true);
      value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    setTextRole(label, TextRole::caption, Tone::secondary);
    copy->setIcon(glyphIcon(IconKind::copy, Tone::secondary));
    copy->setIconSize(QSize(14, 14));
    setTextRole(value, row.mono ? TextRole::code : TextRole::body);
    column->addLayout(head);
    column->addWidget(value);
    column->addSpacing(8);
    // The row is captured by copy, because the caller's list need not exist any more when the
    // button is clicked. Using the dialog as context ends the connection with it.
    QObject::connect(copy, &QToolButton::clicked, dialog, [opener, row] {
      QGuiApplication::clipboard()->setText(row.value);
      // The confirmation goes where the dialog was opened from, when that has a bar.
      if (opener)
        showMessageBar(opener, row.label + QStringLiteral(" copied"));
    });
  }
  column->addStretch(1);
  auto *scroll = makeScrollArea(body, dialog);
  scroll->setObjectName(QStringLiteral("detailsScroll"));
  dialog->content()->addWidget(scroll);
  // The starting height grows by 56 per row up to a cap: 3 rows give 328, while 8 rows would give
  // 608 and get 560.
  dialog->resize(Dialog::kMaxWidth, std::min(160 + 56 * int(rows.size()), 560));
  dialog->addAction(QStringLiteral("Close"), {});
  // Dialog::open schedules the dialog's deletion, so nothing here may use it afterwards.
  co_await dialog->open(opener);
}

} // namespace tallowmark
