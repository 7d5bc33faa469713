#include "MainShell.h"

#include "ui/Icons.h"
#include "ui/MessageBarHost.h"
#include "ui/widgets/CenterHint.h"
#include "ui/widgets/PaneHeader.h"

#include <QVBoxLayout>

namespace tallowmark {

MainShell::MainShell(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("mainShell"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(new PaneHeader(QStringLiteral("Tallowmark"), {}, false, this));
  layout->addWidget(new CenterHint(IconKind::lockOutline, QStringLiteral("Tallowmark"),
                                   QStringLiteral("Nothing to show yet."), nullptr, this),
                    1);
  new MessageBarHost(this);
}

} // namespace tallowmark
