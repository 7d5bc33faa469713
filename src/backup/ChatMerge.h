// The chat store's text with one identity's chats taken from a backup and everybody else's
// left as they are.
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace tallowmark {

// current: the stored text (none when absent; a text that is not a JSON object counts as
// empty, and one that is not JSON throws json::JsonError). backup: the backup's store, a JSON
// object. From it only the owner's contacts, messages, groups and last-read times are taken;
// the owner's entries in current are dropped. Keys of current that hold no chats stay. Entries
// are copied as their text, never taken apart into a tree: the stores hold 100,000s of them.
std::string mergeOwnerChats(const std::optional<std::string> &current, std::string_view backup,
                            const QString &ownerId);

} // namespace tallowmark
