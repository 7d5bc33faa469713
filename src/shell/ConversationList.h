// The conversations of the Messages section, built from the messaging store.
#pragma once

#include "base/ViewModels.h"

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

// The list's text of one stored message.
QString chatMessageText(const QString &body, const QString &error);

} // namespace tallowmark
