// The text of a failure that concerns people, as the user reads it: the core writes a key where
// the user knows a name. Each key, whole or shortened as the core shortens it (its first 8 and
// last 4 characters), becomes the name the chat list shows for it; the key itself stays where
// the user asks for a contact's details.
#pragma once

#include <QString>
#include <QStringList>

namespace tallowmark {

QString withNames(QString failure, const QString &ownerId, const QStringList &vladHexes);

} // namespace tallowmark
