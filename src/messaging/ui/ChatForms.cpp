/*
 * Small helpers shared by forms: they create labels and error banners, show or hide an error, and
 * toggle entries in a list of picks.
 */
#include "ChatForms.h"

#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"
#include "ui/widgets/FormColumn.h"
#include "ui/widgets/ResultBanner.h"

#include <QLabel>

namespace tallowmark::chatform {

QLabel *secondaryText(const QString &text, const QString &name) {
  auto *l = new QLabel(text);
  l->setObjectName(name);
  // Keeps markup in the text literal instead of letting the label render it.
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  setTextRole(l, TextRole::body, Tone::secondary);
  return l;
}

ResultBanner *addErrorBanner(FormColumn *form, const QString &title, const QString &name) {
  auto *banner = new ResultBanner(ResultKind::error, QString(), title);
  banner->setObjectName(name);
  banner->hide();
  form->addWidget(banner);
  return banner;
}

void showError(ResultBanner *banner, const std::optional<QString> &error, const QString &title) {
  // Presence decides, not content: an error holding an empty string still shows the banner. The
  // banner itself must not be null.
  if (error) {
    banner->set(ResultKind::error, *error, title);
    banner->show();
  } else {
    banner->hide();
  }
}

// New picks go to the end, so the list keeps the order of picking; dropping and picking again
// moves an entry last.
void togglePicked(QStringList &picked, const QString &vladHex) {
  if (picked.contains(vladHex))
    picked.removeAll(vladHex);
  else
    picked.append(vladHex);
}

} // namespace tallowmark::chatform
