#include "MessagingTextRead.h"

#include "MessageLogPart.h"

#include "base/json/JsonPullReader.h"
#include "base/store/ListInParts.h"

#include <QThread>

#include <algorithm>
#include <exception>

namespace tallowmark {

namespace {

// The stored list of messages is read by up to this many threads (no more than the cores the
// process may run on), each a part of at least kMinPartBytes. Six read 100,000 messages in
// about a fifth less time than four; eight were no faster on a shared machine: each new
// thread's memory is fresh, and fresh pages are what the load waits for there.
constexpr size_t kMaxLoadThreads = 6;
constexpr size_t kMinPartBytes = 512 * 1024;

using json::PullReader;

} // namespace

void MessagingStore::TextRead::read(const LocalTime &now) {
  try {
    PullReader r(text);
    if (r.kind() != PullReader::Kind::object)
      r.fail("the stored text is not an object");
    r.eachMember([&](std::string_view key) {
      if (key == "contacts") {
        contacts.clear();
        if (!r.listField("store", key))
          return;
        r.eachElement([&] {
          Contact c;
          records::read(r, c);
          log.intern(c.ownerId);
          contacts.append(std::move(c));
        });
      } else if (key == "messages") {
        log.clear();
        log.keepSource(holder);
        if (!r.listField("store", key))
          return;
        readMessages(r, now);
      } else if (key == "groups") {
        groups.clear();
        if (!r.listField("store", key))
          return;
        r.eachElement([&] {
          GroupChat g;
          g.createdAt = now;
          records::read(r, g);
          groups.append(std::move(g));
        });
      } else if (key == "lastRead") {
        lastRead.clear();
        if (!r.objectField("store", key)) {
          return;
        }
        r.eachMember([&](std::string_view threadKey) {
          const QString keyText =
              QString::fromUtf8(threadKey.data(), static_cast<qsizetype>(threadKey.size()));
          const PullReader::Kind vk = r.kind();
          if (vk == PullReader::Kind::null)
            return r.null();
          if (vk != PullReader::Kind::string)
            r.fail("a last-read time is not a text");
          std::string scratch;
          if (auto t = LocalTime::parse(r.string(scratch)))
            lastRead.insert(keyText, *t);
        });
      } else {
        r.skipValue();
      }
    });
    if (!r.atEnd())
      r.fail("text after the stored object");
  } catch (const std::exception &e) {
    fault = e.what();
    log.clear();
    contacts.clear();
    groups.clear();
    lastRead.clear();
  }
}

// The list of messages, tens of megabytes, in parts side by side.
void MessagingStore::TextRead::readMessages(PullReader &r, const LocalTime &now) {
  const size_t threads =
      std::clamp<size_t>(size_t(std::max(QThread::idealThreadCount(), 1)), 1, kMaxLoadThreads);
  std::vector<MessageLogPart> parts(threads);
  const size_t used = json::readListInParts(r, threads, kMinPartBytes,
                                            [&](PullReader &p, size_t k) { parts[k].read(p, now); });
  log.adopt(parts, used);
}

} // namespace tallowmark
