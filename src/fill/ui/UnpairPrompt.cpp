/*
 * Asks whether to unpair a paused browser and, on a yes, revokes its grant. The registry is looked
 * up before the dialog opens and used only after the answer; a context that is null or not a
 * widget ends the coroutine with no question.
 */
#include "fill/ui/UnpairPrompt.h"

#include "fill/BrowserRegistry.h"
#include "fill/FillService.h"
#include "fill/VaultEntry.h"

#include "ui/Dialog.h"
#include "ui/Icons.h"
#include "ui/Palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

namespace tallowmark {

// The grant comes by value so that the coroutine's own frame holds it while the dialog is open.
QCoro::Task<void> promptUnpairSuspended(QObject *context, fill::BrowserGrant grant) {
  const auto &current = fill::FillService::instance().vault();
  fill::BrowserRegistry *registry = current ? current->registry : nullptr;
  QPointer<QWidget> anchor(qobject_cast<QWidget *>(context));
  if (!anchor)
    co_return;
  const QString label = fill::plainText(grant.label);
  auto *dialog =
      new Dialog(QStringLiteral("Someone may be trying to use ") + label + QStringLiteral(". Unpair it?"),
                 anchor->window());
  dialog->setObjectName(QStringLiteral("unpairSuspended"));
  auto *row = new QHBoxLayout;
  row->setSpacing(12);
  row->addWidget(new IconView(IconKind::warning, 28, Tone::warning), 0, Qt::AlignTop);
  auto *text =
      new QLabel(QStringLiteral("Three sign-in requests in a row showed the wrong code, so this browser has "
                                "been paused. If you didn't start them, unpair it."));
  text->setWordWrap(true);
  text->setTextFormat(Qt::PlainText);
  row->addWidget(text, 1);
  dialog->content()->addLayout(row);
  dialog->addAction(QStringLiteral("Keep paused"), false);
  dialog->addAction(QStringLiteral("Unpair"), true, Dialog::ActionRole::destructive);
  const QVariant answer = co_await dialog->open(anchor);
  // A missing answer counts as "Keep paused": an invalid one, a false one or having no registry
  // all leave the grant as it was.
  if (!answer.isValid() || !answer.toBool() || !registry)
    co_return;
  const QString id = grant.grantId;
  co_await registry->revoke(id);
}

} // namespace tallowmark
