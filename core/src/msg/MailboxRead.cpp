#include "msg/MailboxRead.h"

#include "net/Protocol.h"
#include "net/Resolver.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace core::msg {

namespace {

// A storing node sends its whole answer at once; on a loaded machine the socket is read late
// and what does not fit its buffer is dropped, the rest still reported complete, and after an
// answer of megabytes was lost OpenDHT's lookup of that key was seen to end at once, empty, for
// a while. So a mailbox estimated larger than this is never asked for whole, and a whole answer
// is taken only when it holds every copy a few bounded queries found.
constexpr size_t kMostWholeItems = 2048;
// Queries in flight at once: a node of OpenDHT as shipped limits the requests of one peer, and
// answers of 64 parts at once (megabytes) overran the reading socket on loopback and lost most.
constexpr size_t kQueriesAtOnce = 4;

struct ReadState {
  bool wholeDue = true;
  std::chrono::steady_clock::time_point lastWhole{};
  int64_t lastRead = 0; // Unix seconds when the last read that was handed out began
};

std::mutex g_mutex;
std::map<std::string, ReadState> g_reads; // folder -> how its mailbox is read

std::runtime_error lookupFailed() {
  return std::runtime_error("the mailbox could not be read: the network did not answer within " +
                            std::to_string(net::kLookupTimeout.count() / 1000) + " s");
}

// Both marks of each hour from `from` through `to`.
void addHours(std::vector<std::string> &marks, int64_t from, int64_t to) {
  for (int64_t hour = from; hour <= to; ++hour) {
    marks.push_back(net::storedSlotMark(hour));
    marks.push_back(net::unconfirmedSlotMark(hour));
  }
}

bool answered(const net::GetResult &got) {
  return got.complete || !got.values.empty();
}

// One answer for each mark, in their order. Once a batch of queries had no answer at all the
// network is not answering, and the rest are left unanswered rather than waited for in turn.
std::vector<net::GetResult> getMarked(net::DhtNode &node, const dht::InfoHash &key,
                                      const std::vector<std::string> &marks) {
  std::vector<net::GetResult> out;
  out.reserve(marks.size());
  for (size_t i = 0; i < marks.size(); i += kQueriesAtOnce) {
    std::vector<dht::Where> batch;
    for (size_t j = i; j < std::min(marks.size(), i + kQueriesAtOnce); ++j)
      batch.push_back(dht::Where().userType(marks[j]));
    bool any = false;
    for (auto &got : node.getAll(key, net::kMailboxType, batch, net::kLookupTimeout)) {
      any = any || answered(got);
      out.push_back(std::move(got));
    }
    if (!any)
      break;
  }
  out.resize(marks.size());
  return out;
}

void take(MailboxRead &read, const net::GetResult &got) {
  for (const auto &v : got.values)
    read.items.push_back(v->data);
}

// Every copy under the key.
void readWhole(net::DhtNode &node, const dht::InfoHash &key, MailboxRead &read) {
  read.whole = true;
  const int64_t hour = net::slotOf(read.startedAt);
  // First one part (as our storing nodes and as older senders mark it: a 64th of what older
  // senders put) and this hour, each a bounded answer: they estimate the mailbox's size, and a
  // whole answer that lacks a copy they found was cut short. An odd part: senders make every
  // value id odd, so the even parts hold nothing of theirs.
  const auto probe = getMarked(node, key,
                               {net::storedMark(1), net::unconfirmedMark(1), net::storedSlotMark(hour),
                                net::unconfirmedSlotMark(hour)});
  if (std::none_of(probe.begin(), probe.end(), answered))
    throw lookupFailed();
  const size_t estimate = (probe[0].values.size() + probe[1].values.size()) * net::kMailboxParts / 2 +
                          probe[2].values.size() + probe[3].values.size();
  if (estimate <= kMostWholeItems) {
    auto got = node.get(key, net::kMailboxType, net::kLookupTimeout);
    std::set<dht::Value::Id> ids;
    for (const auto &v : got.values)
      ids.insert(v->id);
    bool whole = got.complete && got.values.size() <= kMostWholeItems;
    for (const auto &part : probe)
      for (const auto &v : part.values)
        whole = whole && ids.count(v->id) > 0;
    if (whole) {
      take(read, got);
      read.answered = true;
      return;
    }
  }
  // A part at a time as our storing nodes keep it and as older senders put it (so as any other
  // node keeps it); then what the oldest put: the mark without a part, and no user type; then
  // each hour of the mailbox lifetime as senders of today mark it.
  std::vector<std::string> marks;
  for (unsigned part = 0; part < net::kMailboxParts; ++part) {
    marks.push_back(net::storedMark(part));
    marks.push_back(net::unconfirmedMark(part));
  }
  marks.push_back(net::kUnconfirmedMark);
  marks.push_back({});
  const auto lifetime = std::chrono::duration_cast<std::chrono::seconds>(net::kMailboxLifetime + kClockSlack);
  const auto slack = std::chrono::duration_cast<std::chrono::seconds>(kClockSlack);
  addHours(marks, net::slotOf(read.startedAt - lifetime.count()),
           net::slotOf(read.startedAt + slack.count()));
  size_t answers = 0;
  for (const auto &got : getMarked(node, key, marks)) {
    answers += answered(got);
    take(read, got);
  }
  if (answers == 0)
    throw lookupFailed();
  read.answered = answers == marks.size();
}

} // namespace

MailboxRead readMailbox(net::DhtNode &node, const std::string &folder, const dht::InfoHash &key) {
  MailboxRead read;
  read.startedAt = net::unixSecondsNow();
  read.startedSteady = std::chrono::steady_clock::now();
  std::optional<CheckedHours> hours;
  {
    std::lock_guard lock(g_mutex);
    const ReadState &state = g_reads[folder];
    if (!state.wholeDue && read.startedSteady - state.lastWhole < kWholeReadEvery)
      hours = checkedHours(state.lastRead, read.startedAt);
  }
  if (!hours) {
    readWhole(node, key, read);
    return read;
  }
  // A check: the hours since the last read, as senders of today and our storing nodes mark them.
  std::vector<std::string> marks;
  addHours(marks, hours->first, hours->last);
  size_t complete = 0;
  for (const auto &got : getMarked(node, key, marks)) {
    complete += got.complete;
    take(read, got);
  }
  if (complete == 0 && read.items.empty())
    throw lookupFailed();
  read.answered = complete == marks.size();
  return read;
}

void markRead(const std::string &folder, const MailboxRead &read) {
  std::lock_guard lock(g_mutex);
  ReadState &state = g_reads[folder];
  if (!read.answered)
    return; // asked again: by the next check, or whole when this was a whole read
  if (read.whole) {
    state.wholeDue = false;
    state.lastWhole = read.startedSteady;
    // It took every copy, so checks may start from it even when the clock was set back.
    state.lastRead = read.startedAt;
    return;
  }
  state.lastRead = std::max(state.lastRead, read.startedAt);
}

void readWholeNext(const std::string &folder) {
  std::lock_guard lock(g_mutex);
  g_reads[folder].wholeDue = true;
}

} // namespace core::msg
