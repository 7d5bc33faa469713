// The conversations of the Messages section, built from the messaging store.
#pragma once

#include "base/ViewModels.h"
#include "messaging/MessagingRecords.h"

#include <QList>
#include <QString>

#include <optional>

namespace tallowmark {

class MessagingStore;

// The owner's listed one-to-one and group conversations, newest last message first. Each carries only
// its thread's last message (the list shows no more), read through the store's thread index, so
// building the list does not read every message; a thread without messages carries the
// placeholder "No messages yet" at now.
QList<Conversation> liveConversations(const MessagingStore &store, const QString &ownerId);
// One row of that list read again as it is now; none when its thread is no longer listed.
std::optional<Conversation> liveConversation(const MessagingStore &store, const Conversation &row);

// The conversations whose name contains the trimmed, lower-cased query; all for a blank one.
QList<Conversation> filterConversations(const QList<Conversation> &all, const QString &searchText);

// A message the chat list's search found: the listed conversation it is in, the message, and its
// row in the thread (where the conversation opens).
struct MessageMatch {
  Conversation conversation;
  MessageRecord message;
  int row = -1;
};
// The messages of the owner's listed conversations that hold the words of the search, newest first, at
// most `limit`. Nothing while the window is locked: what the lock covers is not searched.
QList<MessageMatch> searchMessages(const MessagingStore &store, const QList<Conversation> &listed,
                                   const QString &ownerId, const QString &searchText, int limit);

// The list's text of one stored message.
QString chatMessageText(const QString &body, const QString &error);

} // namespace tallowmark
