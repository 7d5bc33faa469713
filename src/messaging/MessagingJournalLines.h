// The chat store's journal lines: each write's changes as one line ({"add":[…],"set":[…],
// "contacts":[…],"groups":[…],"lastRead":{…},"receipts":[…]}), and those lines and the journal's
// header replayed into the store's content at load.
#pragma once

#include "MessagingStore.h"

#include <string>

namespace tallowmark {

class MessagingStore::JournalLines {
public:
  explicit JournalLines(MessagingStore &store) : m_store(store) {}

  // The receipts the header names; a header that cannot be read names none.
  void readHeader(const std::string &header);
  // One line, applied in the order its changes were made; throws json::JsonError when it
  // cannot be read (what it applied before stays).
  void replay(const std::string &line);
  // The changes since the last write was handed over; empty when there are none.
  std::string changesLine();

private:
  MessagingStore &m_store;
};

} // namespace tallowmark
