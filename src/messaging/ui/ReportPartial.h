#pragma once

#include "messaging/GroupSendResult.h"

#include <QString>

class QWidget;

namespace tallowmark {

// One error bar naming the members a group operation could not reach ("Couldn't " + verb +
// " " + names + ". Try again later."); nothing when it reached everybody.
void reportPartial(QWidget *context, const QString &ownerId, const GroupSendResult &result,
                   const QString &verb);

} // namespace tallowmark
