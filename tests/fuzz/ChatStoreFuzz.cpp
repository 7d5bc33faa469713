// The chat store's text as read at start: messages, contacts, groups and read marks.
#include "FuzzSupport.h"

#include "messaging/MessagingTextRead.h"
#include "platform/Clock.h"

#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace tallowmark;
  auto text = std::make_shared<const std::string>(fuzz::view(data, size));
  MessagingStore::TextRead read(*text, text);
  static const LocalTime now = *LocalTime::parse(std::string_view("2026-12-16T10:00:00.000"));
  read.read(now);
  return 0;
}
