// The chat store's text with one identity's chats taken from a backup and everybody else's
// left as they are.
#pragma once

#include "ChatIndex.h"

#include <QString>

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowmark {

// A merged text as the pieces it is made of, in their order: runs of entries borrowed from the
// two stores' texts (which must outlive it) and its own short texts between them. Written as
// they are, tens of megabytes are never copied into one text first.
class MergedChats {
public:
  // The own text being written; a borrowed piece ends it and starts the next.
  std::string &own() { return m_open; }
  void borrow(std::string_view piece);
  // Ends the own text; the pieces are complete.
  void finish();

  const std::vector<std::string_view> &pieces() const { return m_pieces; }
  std::string text() const;
  // The merged text as a view of `whole` when it is that text byte for byte (a restore over
  // chats of none but the identity restored merges into the backup's chats as they are); else
  // none. The pieces must be complete.
  std::optional<std::string_view> sameAs(std::string_view whole) const;

private:
  std::vector<std::string_view> m_pieces;
  std::deque<std::string> m_own; // deque: the pieces' texts never move
  std::string m_open;
};

// current: the stored chats (none when absent; a text that is not a JSON object counts as
// empty). backup: the backup's chats. From the backup only the owner's contacts, messages,
// groups and last-read times are taken; the owner's entries in current are dropped. Keys of
// current that hold no chats stay. Entries are copied as their text, never taken apart into
// a tree: the stores hold 100,000s of them.
class MergedChats;
MergedChats mergeOwnerChats(const ChatIndex *current, const ChatIndex &backup, std::string_view ownerId);
// The same of the texts; a text that is not JSON throws json::JsonError.
std::string mergeOwnerChats(const std::optional<std::string> &current, std::string_view backup,
                            const QString &ownerId);

} // namespace tallowmark
