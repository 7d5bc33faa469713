// The chat store's text with one identity's chats taken from a backup and everybody else's
// left as they are.
#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tallowmark {

// current: the stored text (none when absent; a text that is not a JSON object counts as empty).
// From the backup's store only the owner's contacts, messages, groups and last-read times are
// taken; the owner's entries in current are dropped. Keys of current that hold no chats stay.
// The backup's store is taken apart (its entries are moved, not copied).
std::string mergeOwnerChats(const std::optional<std::string> &current, nlohmann::ordered_json &&backup,
                            const QString &ownerId);

} // namespace tallowmark
