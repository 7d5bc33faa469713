/*
 * Rewrites a failure text by replacing each given key, in any letter case, with the name
 * groupMemberName finds for it.
 */
#include "FailureNames.h"

#include "GroupConversations.h"

namespace tallowmark {

QString withNames(QString failure, const QString &ownerId, const QStringList &vladHexes) {
  for (const QString &vlad : vladHexes) {
    // An empty search string would match at every position and scatter the name through the text.
    if (vlad.isEmpty())
      continue;
    const QString name = groupMemberName(ownerId, vlad);
    failure.replace(vlad, name, Qt::CaseInsensitive);
    // The shortened form is 8 + 1 + 4 = 13 characters; keys of up to 14 are replaced only in
    // whole.
    if (vlad.size() > 14)
      failure.replace(vlad.left(8) + QChar(0x2026) + vlad.right(4), name, Qt::CaseInsensitive);
  }
  return failure;
}

} // namespace tallowmark
