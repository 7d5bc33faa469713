// The chat store's stored form: the whole text (contacts, the list of messages in chunks,
// groups, last-read times) and the parts of its journal lines that several of them share.
#pragma once

#include "MessageLog.h"
#include "MessagingRecords.h"

#include "base/json/JsonPullReader.h"
#include "base/json/JsonWriter.h"

#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tallowmark::storedform {

// The records' stored objects, joined by commas.
template <typename Record> void writeJoined(std::string &out, const QList<Record> &items) {
  for (qsizetype i = 0; i < items.size(); ++i) {
    if (i)
      out += ',';
    records::write(out, items[i]);
  }
}

// The content of a whole text, as a writer on another thread encodes it.
struct Snapshot {
  MessageLog::Chunks chunks;
  std::shared_ptr<MessageLog::Backing> texts; // what the chunks' records point into
  QList<Contact> contacts;
  QList<GroupChat> groups;
  QMap<QString, LocalTime> lastRead;

  // The tail of the text after the list of messages.
  static void encodeTail(std::string &out, const QList<GroupChat> &groups,
                         const QMap<QString, LocalTime> &lastRead);
  // chunkStarts, messagesEnd: where each chunk's records begin and where the list ends.
  std::string encode(std::vector<size_t> *chunkStarts = nullptr, size_t *messagesEnd = nullptr) const;
};

// `"receipts":[[owner,receipt],…]` of a journal line or header.
template <typename List> void writeReceipts(json::ObjectWriter &o, const List &receipts) {
  std::string &out = o.key("receipts");
  out += '[';
  bool first = true;
  for (const auto &r : receipts) {
    if (!first)
      out += ',';
    first = false;
    out += '[';
    json::appendString(out, r.ownerId);
    out += ',';
    json::appendString(out, r.receipt);
    out += ']';
  }
  out += ']';
}

template <typename F> void readReceipts(json::PullReader &r, std::string_view key, F &&take) {
  if (!r.listField("journal", key))
    return;
  r.eachElement([&] {
    QString owner, receipt;
    int i = 0;
    r.eachElement([&] {
      if (i == 0)
        r.textField(owner, "receipt", "owner");
      else if (i == 1)
        r.textField(receipt, "receipt", "receipt");
      else
        r.skipValue();
      ++i;
    });
    take(owner, receipt);
  });
}

// An element `[position, object]` of a journal line: position() is told the position, then
// object() reads the object; elements after these are skipped. False when the object is missing.
template <typename Position, typename Object>
bool readPositioned(json::PullReader &r, Position &&position, Object &&object) {
  int i = 0;
  r.eachElement([&] {
    if (i == 0)
      position(static_cast<size_t>(std::stoull(std::string(r.number()))));
    else if (i == 1)
      object();
    else
      r.skipValue();
    ++i;
  });
  return i >= 2;
}

} // namespace tallowmark::storedform
