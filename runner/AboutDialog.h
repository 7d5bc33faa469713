// The application's About box: its mark, name, version and build, and what it is.
#pragma once

#include "ui/Dialog.h"

namespace tallowmark::host {

class AboutDialog : public Dialog {
  Q_OBJECT
public:
  // The version as Settings shows it: "<version>+<build>".
  explicit AboutDialog(const QString &version, long long buildNumber, QWidget *parent = nullptr);
};

} // namespace tallowmark::host
