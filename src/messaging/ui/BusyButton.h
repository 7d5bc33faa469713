// The full-width button of a contact form: while busy it is disabled and reads "Resolving on
// the network…" beside a spinner.
#pragma once

#include "ui/Icons.h"

#include <QIcon>
#include <QPushButton>

namespace tallowmark {

class BusyIndicator;

class BusyButton : public QPushButton {
  Q_OBJECT
public:
  BusyButton(const QString &label, IconKind icon, QWidget *parent = nullptr);
  void setBusy(bool busy);
  // The label while not busy, and the text beside the spinner while busy.
  void setLabel(const QString &label);
  void setBusyText(const QString &text);
  bool isBusy() const { return m_busy; }
  // The text shown ("&" in it is a plain ampersand, not a shortcut mark).
  QString label() const;

protected:
  void resizeEvent(QResizeEvent *e) override;

private:
  QString m_label;
  QString m_busyText = QStringLiteral("Resolving on the network…");
  QIcon m_icon;
  BusyIndicator *m_spinner;
  bool m_busy = false;
};

} // namespace tallowmark
