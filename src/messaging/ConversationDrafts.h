// The unsent text of each conversation, kept while the program runs, so leaving a
// conversation (Escape, another selection, a narrow window) never throws a draft away.
#pragma once

#include <QHash>
#include <QString>

namespace tallowmark {

class ConversationDrafts {
public:
  static ConversationDrafts &instance();

  QString draft(const QString &ownerId, const QString &threadKey) const;
  // An empty text forgets the draft.
  void setDraft(const QString &ownerId, const QString &threadKey, const QString &text);
  void clear() { m_drafts.clear(); }

private:
  QHash<QString, QString> m_drafts;
};

} // namespace tallowmark
