// A chat store's text taken apart at its entries for a merge: the elements of its contacts,
// messages and groups as their texts with the owner each names, its last-read times as their
// members, and its other members as their texts. The views point into the text read, which
// must outlive the index; nothing becomes a record or a JSON tree.
#pragma once

#include "base/json/JsonPullReader.h"

#include <QFuture>
#include <QString>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallowmark {

class ChatIndex {
public:
  struct Item {
    std::string_view text;
    // The element's "ownerId" when it is an object with a text there (the last such counts).
    std::optional<std::string_view> owner;
  };
  // A list's elements in order, kept in the parts they were read in side by side.
  class Items {
  public:
    template <typename F> void forEach(F &&f) const {
      for (const std::vector<Item> &part : m_parts)
        for (const Item &item : part)
          f(item);
    }

  private:
    friend class ChatIndex;
    std::vector<std::vector<Item>> m_parts;
  };
  // Keys as read, in the order first seen, each with its last value (as a parser keeps them).
  using Members = std::vector<std::pair<std::string, std::string_view>>;
  enum List { contacts, messages, groups };

  ChatIndex() = default;
  ChatIndex(ChatIndex &&) = default;
  ChatIndex &operator=(ChatIndex &&) = default;
  ChatIndex(const ChatIndex &) = delete;
  ChatIndex &operator=(const ChatIndex &) = delete;

  // The whole text. One that is not a JSON object counts as empty; one that is not JSON throws
  // json::JsonError.
  static ChatIndex of(std::string_view text);
  // The object the reader is at, read through. text: the reader's whole text; memberDepth: the
  // nesting depth of the object's values for the reader's limit (0 when the object is the whole
  // text), so that a value is refused exactly when a skip over the object would refuse it.
  static ChatIndex read(json::PullReader &r, std::string_view text, int memberDepth);

  bool isObject() const { return m_object; }
  // The object's text as read (empty when it is not an object).
  std::string_view text() const { return m_text; }
  // The elements of the list when its (last) value is a list, else none.
  const Items &items(List list) const { return m_lists[list]; }
  // The members of "lastRead" when its value is an object.
  const Members &lastRead() const { return m_lastRead; }
  // The members other than the chats' four.
  const Members &others() const { return m_others; }

private:
  bool m_object = false;
  std::string_view m_text;
  std::array<Items, 3> m_lists;
  Members m_lastRead, m_others;
  // Owners written with escapes, those of each list's part together; deques: they never move.
  std::deque<std::deque<std::string>> m_decodedOwners;
};

// A chat store's text read from its file, with its index. The file stays open, so that it can
// be told later whether it is still the one on disk, and then its bytes need no second read.
class IndexedChats {
public:
  IndexedChats() = default;
  ~IndexedChats();
  IndexedChats(const IndexedChats &) = delete;
  IndexedChats &operator=(const IndexedChats &) = delete;

  // Null when there is no file. Throws platform::IoError, and json::JsonError for a text that is
  // not JSON.
  static std::shared_ptr<const IndexedChats> read(const QString &path);

  std::string_view text() const { return {m_map ? m_map : m_bytes.get(), m_size}; }
  const ChatIndex &index() const { return m_index; }
  // The file at path is still the one read, unchanged (the stores replace theirs by renaming
  // a new one over it, which makes it another file).
  bool stillAt(const QString &path) const;

private:
  int m_fd = -1;
  // The file mapped, or where it cannot be, read.
  const char *m_map = nullptr;
  std::unique_ptr<char[]> m_bytes;
  size_t m_size = 0;
  std::int64_t m_device = 0, m_inode = 0, m_mtimeNs = 0;
  ChatIndex m_index;
};

// IndexedChats::read on a worker, ahead of the moment the text is needed: null also when the
// file cannot be read or is not JSON (the caller then reads it itself, and meets the error
// where it counts).
QFuture<std::shared_ptr<const IndexedChats>> indexChatsAhead(const QString &path);

} // namespace tallowmark
