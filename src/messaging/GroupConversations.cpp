/*
 * Builds the chat-list view of a group from its stored record and thread, and turns member keys
 * into names. Both conversation builders start from shell, which sets the thread key they then
 * read messages by, and fall back to placeholder when the thread is empty. Names for lines and for
 * failure reports come from the same lookup, so a person is called the same in both.
 */
#include "GroupConversations.h"

#include "IdentityLookup.h"
#include "MessagingStore.h"

namespace tallowmark {

namespace {

ChatMessage chatLine(const MessageRecord &m) {
  // My own lines carry the bare body; another member's becomes, for example, "Ana: hello".
  const QString text = m.mine ? m.body : groupMemberName(m.ownerId, m.sender) + QStringLiteral(": ") + m.body;
  return ChatMessage{text, m.time, m.mine};
}

Conversation shell(const GroupChat &g) {
  Conversation c;
  c.name = g.name;
  c.verified = false;
  c.threadKey = groupThreadKey(g.groupId);
  c.ownerId = g.ownerId;
  c.groupId = g.groupId;
  return c;
}

ChatMessage placeholder(const GroupChat &g) {
  const QString text = g.left ? QStringLiteral("You left this group")
                              : QString::number(g.members.size()) + QStringLiteral(" members");
  return ChatMessage{text, g.createdAt, false};
}

} // namespace

QString groupMemberName(const QString &ownerId, const QString &vladHex) {
  const QString vlad = vladHex.trimmed().toLower();
  if (const auto own = IdentityLookup::selfVlad(ownerId); own && *own == vlad)
    return QStringLiteral("You");
  if (const auto contact = MessagingStore::instance().contact(ownerId, vlad))
    return contact->displayName();
  return shortId(vlad);
}

bool isAddedContact(const QString &ownerId, const QString &vladHex) {
  const auto contact = MessagingStore::instance().contact(ownerId, vladHex.trimmed().toLower());
  return contact && contact->added;
}

std::optional<QString> partialReportText(const QString &ownerId, const GroupSendResult &result,
                                         const QString &verb) {
  // Only the failed list is looked at; result.error is left to the caller. With the verb "reach"
  // and two failed members the text is "Couldn't reach Ana, Ben. Try again later."
  if (result.failed.isEmpty())
    return std::nullopt;
  QStringList names;
  for (const QString &vlad : result.failed)
    names.append(groupMemberName(ownerId, vlad));
  return QStringLiteral("Couldn't ") + verb + QLatin1Char(' ') + names.join(QStringLiteral(", ")) +
         QStringLiteral(". Try again later.");
}

Conversation groupConversation(const GroupChat &group) {
  Conversation c = shell(group);
  for (const MessageRecord &m : MessagingStore::instance().messagesWith(group.ownerId, c.threadKey))
    c.messages.append(chatLine(m));
  if (c.messages.isEmpty())
    c.messages.append(placeholder(group));
  return c;
}

Conversation groupConversationLast(const MessagingStore &store, const GroupChat &group) {
  Conversation c = shell(group);
  if (const auto last = store.lastMessageWith(group.ownerId, c.threadKey))
    c.messages.append(chatLine(*last));
  else
    c.messages.append(placeholder(group));
  return c;
}

} // namespace tallowmark
