/*
 * Holds drafts in one in-memory hash shared by the whole process, keyed by owner and thread
 * together, so two identities with the same thread key keep separate drafts. Reading a
 * conversation without a draft gives an empty string, the same value that removes one when set.
 */
#include "ConversationDrafts.h"

namespace tallowmark {

namespace {
QString keyOf(const QString &ownerId, const QString &threadKey) {
  return ownerId + QLatin1Char('|') + threadKey;
}
} // namespace

ConversationDrafts &ConversationDrafts::instance() {
  static ConversationDrafts drafts;
  return drafts;
}

QString ConversationDrafts::draft(const QString &ownerId, const QString &threadKey) const {
  return m_drafts.value(keyOf(ownerId, threadKey));
}

void ConversationDrafts::setDraft(const QString &ownerId, const QString &threadKey, const QString &text) {
  if (text.isEmpty())
    m_drafts.remove(keyOf(ownerId, threadKey));
  else
    m_drafts.insert(keyOf(ownerId, threadKey), text);
}

} // namespace tallowmark
