// Reading an identity's mailbox from the network. A check asks only for the hours that can hold
// something new (see net::sendersMarkNow); a whole read, at a process's first drain, after the
// network came back and at a slow cadence, takes every copy: in one answer while the mailbox is
// small, a part and an hour at a time (each user type its senders and storing nodes mark it
// with) once it is large or a whole answer was lost.
#pragma once

#include "bridge/Wire.h"
#include "net/DhtNode.h"
#include "net/Protocol.h"

#include <opendht/infohash.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace core::msg {

using platform::bridge::Bytes;

// The time a whole read is due again after the last one.
inline constexpr std::chrono::minutes kWholeReadEvery{2};
// A check asks for the hours from this long before its last read to this long past now: a
// sender's clock may be off by that much, and a put that was under way at the last read lands
// in an hour asked again.
inline constexpr std::chrono::minutes kClockSlack{5};
// A check that would span more hours than this (the process slept) reads whole instead.
inline constexpr int64_t kMostCheckedHours = 6;

struct MailboxRead {
  std::vector<Bytes> items; // every copy the read took, the sender's own mark included
  // What markRead records once the items are handed out.
  bool whole = false;
  bool answered = false; // every query of a check answered: the next one may start from this one
  int64_t startedAt = 0; // Unix seconds
  std::chrono::steady_clock::time_point startedSteady{};
};

// The first and last hour a check at `now` asks after a read begun at `lastRead` (Unix seconds);
// none when a whole read is due instead: no read yet, a span past what a check covers (the
// process slept), or a clock set back since (the hours senders mark may lie before the span).
struct CheckedHours {
  int64_t first = 0;
  int64_t last = 0;
};
inline std::optional<CheckedHours> checkedHours(int64_t lastRead, int64_t now) {
  const int64_t slack = std::chrono::duration_cast<std::chrono::seconds>(kClockSlack).count();
  if (lastRead == 0 || now < lastRead)
    return std::nullopt;
  const CheckedHours hours{net::slotOf(lastRead - slack), net::slotOf(now + slack)};
  if (hours.last - hours.first >= kMostCheckedHours)
    return std::nullopt;
  return hours;
}

// Throws std::runtime_error when the network did not answer.
MailboxRead readMailbox(net::DhtNode &node, const std::string &folder, const dht::InfoHash &key);
// The read's items are handed out: the next check starts from it. A read never marked is asked
// again by the next check.
void markRead(const std::string &folder, const MailboxRead &read);
// The next read of the folder's mailbox is a whole one (the network came back).
void readWholeNext(const std::string &folder);

} // namespace core::msg
