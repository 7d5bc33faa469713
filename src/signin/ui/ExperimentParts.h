// The building blocks of the document-signing page and its delete confirmation.
#pragma once

#include <QPushButton>
#include <QWidget>

#include <qcoro/qcorotask.h>

namespace tallowmark {

// A round accent badge with a pen, "Tallowmark" and "DOCUMENT SIGNING" under it.
class ExperimentHeader : public QWidget {
  Q_OBJECT
public:
  explicit ExperimentHeader(QWidget *parent = nullptr);
};

// A rounded card on the surface colour holding the given content.
class ExperimentCard : public QWidget {
  Q_OBJECT
public:
  explicit ExperimentCard(QWidget *content, QWidget *parent = nullptr);

protected:
  void paintEvent(QPaintEvent *) override;
};

// The danger-coloured text button "Delete this identity from this device".
class DeleteRpIdentityButton : public QPushButton {
  Q_OBJECT
public:
  explicit DeleteRpIdentityButton(QWidget *parent = nullptr);
};

// True only when the user chose "Delete".
QCoro::Task<bool> confirmDeleteRpIdentity(QWidget *context);

} // namespace tallowmark
