// How a group appears in the chat list and how its members are named on screen.
#pragma once

#include "GroupSendResult.h"
#include "MessagingRecords.h"
#include "base/ViewModels.h"

#include <QString>

#include <optional>

namespace tallowmark {

class MessagingStore;

// "You" for my own VLAD, else the owner's contact's display name, else the short id.
QString groupMemberName(const QString &ownerId, const QString &vladHex);
// Whether the member is a contact the owner added (not one that a message made).
bool isAddedContact(const QString &ownerId, const QString &vladHex);

// The chat-list model of a group: every message of its thread, the others' prefixed with their
// sender's name; an empty thread carries one line ("You left this group" or "N members") timed
// at the group's creation.
Conversation groupConversation(const GroupChat &group);
// The same with only the thread's last message, read through the store's thread index (the
// chat list shows no more).
Conversation groupConversationLast(const MessagingStore &store, const GroupChat &group);

// "Couldn't " + verb + " " + the unreached members' names + ". Try again later.", or none
// when everybody was reached.
std::optional<QString> partialReportText(const QString &ownerId, const GroupSendResult &result,
                                         const QString &verb);

} // namespace tallowmark
