// What the chat store reads from a stored text, read apart from the store, on any thread: a
// restore reads the chats it writes while their files are synced and hands the result to the
// store once they are the text on disk.
#pragma once

#include "MessageLog.h"
#include "MessagingRecords.h"
#include "MessagingStore.h"

#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tallowmark {

namespace json {
class PullReader;
}

// The content read from a stored text: the records point into `text`, which `holder` keeps.
class MessagingStore::TextRead {
public:
  TextRead(std::string_view t, std::shared_ptr<const void> h) : text(t), holder(std::move(h)) {}

  // Needs no store: runs on any thread. now: the time of records stored without one.
  void read(const LocalTime &now);

  const std::string_view text;
  const std::shared_ptr<const void> holder;
  MessageLog log;
  QList<Contact> contacts;
  QList<GroupChat> groups;
  QMap<QString, LocalTime> lastRead;
  std::optional<std::string> fault; // why the text cannot be read; then none of it counts
  bool taken = false;

private:
  void readMessages(json::PullReader &r, const LocalTime &now);
};

} // namespace tallowmark
