#include "AppUpdatePrompt.h"

#include <QVBoxLayout>

namespace tallowmark {

AppUpdatePrompt::AppUpdatePrompt(QWidget *child, QWidget *parent) : QWidget(parent), m_child(child) {
  setObjectName(QStringLiteral("appUpdatePrompt"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(child);
}

} // namespace tallowmark
