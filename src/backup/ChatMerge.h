// The chat store's text with one identity's chats taken from a backup and everybody else's
// left as they are.
#pragma once

#include "ChatIndex.h"

#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace tallowmark {

// current: the stored chats (none when absent; a text that is not a JSON object counts as
// empty). backup: the backup's chats. From the backup only the owner's contacts, messages,
// groups and last-read times are taken; the owner's entries in current are dropped. Keys of
// current that hold no chats stay. Entries are copied as their text, never taken apart into
// a tree: the stores hold 100,000s of them.
std::string mergeOwnerChats(const ChatIndex *current, const ChatIndex &backup, std::string_view ownerId);
// The same of the texts; a text that is not JSON throws json::JsonError.
std::string mergeOwnerChats(const std::optional<std::string> &current, std::string_view backup,
                            const QString &ownerId);

} // namespace tallowmark
