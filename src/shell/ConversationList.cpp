/*
 * Builds the rows of the chat list from the messaging store and narrows them by name or by message
 * text. liveConversations gathers contacts and groups into one sorted list, and liveConversation
 * rebuilds a single row through the same helpers, so both give a thread the same form. Both
 * searches work on a list built earlier, which the caller passes in. Nothing is cached here, so a
 * row is as old as the call that made it.
 */
#include "ConversationList.h"

#include "base/TextHelpers.h"
#include "lock/AppLock.h"
#include "messaging/GroupConversations.h"
#include "messaging/MessagingStore.h"

#include <QHash>

#include <algorithm>

namespace tallowmark {

QString chatMessageText(const QString &body, const QString &error) {
  // The error counts only when there is no body: a message with both shows its body, and one with
  // neither goes through plainLines as empty text.
  if (body.isEmpty() && !error.isEmpty())
    return QStringLiteral("Could not read this message");
  return plainLines(body);
}

namespace {

Conversation contactConversation(const MessagingStore &store, const QString &ownerId, const Contact &c) {
  Conversation conv;
  if (const auto last = store.lastMessageWith(ownerId, c.vladHex)) {
    conv.messages.append(ChatMessage{chatMessageText(last->body, last->error), last->time, last->mine});
  } else {
    // The placeholder keeps the row from being without a message, and gives it a time to sort by.
    conv.messages.append(ChatMessage{QStringLiteral("No messages yet"), store.contactSince(c), false});
  }
  const QString nick = c.nickname.trimmed();
  // A nickname that is blank or merely repeats the shortened hex counts as none, and the short id
  // is shown instead.
  conv.name = (nick.isEmpty() || nick == shortHex(c.vladHex)) ? shortId(c.vladHex) : nick;
  conv.verified = c.trusted();
  conv.threadKey = c.vladHex;
  conv.ownerId = ownerId;
  return conv;
}

} // namespace

QList<Conversation> liveConversations(const MessagingStore &store, const QString &ownerId) {
  QList<Conversation> out;
  if (ownerId.isEmpty())
    return out;
  for (const Contact &c : store.chatContacts(ownerId))
    out.append(contactConversation(store, ownerId, c));
  for (const GroupChat &g : store.groups(ownerId))
    out.append(groupConversationLast(store, g));
  // Contacts are appended before groups and the sort is stable, so rows with equal times keep that
  // order and do not swap between rebuilds.
  std::stable_sort(out.begin(), out.end(), [](const Conversation &a, const Conversation &b) {
    return a.updatedAt() > b.updatedAt();
  });
  return out;
}

std::optional<Conversation> liveConversation(const MessagingStore &store, const Conversation &row) {
  // A group id decides which lookup applies; threadKey is used as a contact's key only when there
  // is none.
  if (row.groupId) {
    const auto g = store.group(row.ownerId, *row.groupId);
    return g ? std::optional(groupConversationLast(store, *g)) : std::nullopt;
  }
  const auto c = store.contact(row.ownerId, row.threadKey);
  // A contact can still exist in the store after leaving the chat list, so finding it is not
  // enough.
  if (!c || !c->inChatList)
    return std::nullopt;
  return contactConversation(store, row.ownerId, *c);
}

QList<Conversation> filterConversations(const QList<Conversation> &all, const QString &searchText) {
  const QString query = searchText.trimmed().toLower();
  if (query.isEmpty())
    return all;
  QList<Conversation> out;
  for (const Conversation &c : all)
    if (c.name.toLower().contains(query))
      out.append(c);
  return out;
}

QList<MessageMatch> searchMessages(const MessagingStore &store, const QList<Conversation> &listed,
                                   const QString &ownerId, const QString &searchText, int limit) {
  QList<MessageMatch> out;
  if (appLockActive() || searchText.trimmed().isEmpty())
    return out;
  // Holds pointers into `listed`, which must stay unchanged until the loop below ends; the matches
  // themselves get copies.
  QHash<QString, const Conversation *> byThread;
  for (const Conversation &c : listed)
    byThread.insert(c.threadKey, &c);
  for (const MessagingStore::MessageHit &hit : store.searchMessages(ownerId, searchText, limit)) {
    // A hit in a thread that is not listed finds a null pointer and is dropped. The store has
    // already applied `limit`, so fewer matches than that may come back.
    const Conversation *c = byThread.value(hit.threadKey);
    if (c)
      out.append(MessageMatch{*c, hit.record, store.rowOf(ownerId, hit)});
  }
  return out;
}

} // namespace tallowmark
