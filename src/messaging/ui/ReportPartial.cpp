/*
 * Shows the text partialReportText builds for a group result as an error snack, or nothing without
 * one.
 */
#include "ReportPartial.h"

#include "messaging/GroupConversations.h"
#include "ui/ErrorSnack.h"

namespace tallowmark {

void reportPartial(QWidget *context, const QString &ownerId, const GroupSendResult &result,
                   const QString &verb) {
  if (const auto text = partialReportText(ownerId, result, verb))
    showErrorSnack(context, *text);
}

} // namespace tallowmark
