#include "msg/MailboxRead.h"

#include "net/Protocol.h"
#include "net/Resolver.h"

#include <cstddef>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace core::msg {

namespace {

// Past this many items a mailbox is read a part at a time (see net::kMailboxParts). A storing
// node sends its whole answer at once; on a loaded machine the socket is read late and what does
// not fit its buffer (a few hundred items) is dropped, the rest still reported complete. So an
// answer this large may be the start of a longer one, and the parts, each well inside a buffer,
// are read instead.
constexpr size_t kWholeMailboxItems = 256;
std::mutex g_partsMutex;
std::set<std::string> g_readByParts; // folders whose mailbox is read a part at a time
std::set<std::string> g_readWhole;   // folders whose mailbox was read whole in this process

} // namespace

std::vector<Bytes> readMailbox(net::DhtNode &node, const std::string &folder, const dht::InfoHash &key) {
  bool byParts;
  {
    std::lock_guard lock(g_partsMutex);
    byParts = g_readByParts.count(folder) > 0;
  }
  std::vector<Bytes> items;
  // Every copy: the sender's own is withdrawn as its put ends, and one a node of OpenDHT as
  // shipped keeps looks just like it.
  auto take = [&](const net::GetResult &got) {
    for (const auto &v : got.values)
      items.push_back(v->data);
  };
  auto lookupFailed = [] {
    return std::runtime_error("the mailbox could not be read: the network did not answer within " +
                              std::to_string(net::kLookupTimeout.count() / 1000) + " s");
  };
  if (!byParts) {
    auto got = node.get(key, net::kMailboxType, net::kLookupTimeout);
    bool firstRead;
    {
      std::lock_guard lock(g_partsMutex);
      firstRead = g_readWhole.insert(folder).second;
    }
    // An answer too large to be sent at all comes back complete and empty. So the first read of
    // a process also asks for one part (as our storing nodes and as its senders mark it): a part
    // holds a 64th of the mailbox, and one that holds far more than the whole answer did shows
    // that the answer was lost.
    bool lost = false;
    if (firstRead && got.complete && got.values.size() <= kWholeMailboxItems) {
      size_t part = 0;
      for (const auto &mark : {net::storedMark(0), net::unconfirmedMark(0)})
        part +=
            node.get(key, net::kMailboxType, net::kLookupTimeout, dht::Where().userType(mark)).values.size();
      lost = part * net::kMailboxParts > 2 * (got.values.size() + net::kMailboxParts);
    }
    if (got.complete && got.values.size() <= kWholeMailboxItems && !lost) {
      take(got);
      return items;
    }
    // Too large for one answer (or it did not come): from now on a part at a time.
    {
      std::lock_guard lock(g_partsMutex);
      g_readByParts.insert(folder);
    }
    if (!got.complete && got.values.empty())
      throw lookupFailed();
  }
  // Each part as our storing nodes keep it and as its senders put it (so as any other node keeps
  // it); then what older senders put: the mark without a part, and no user type.
  std::vector<std::string> marks;
  for (unsigned part = 0; part < net::kMailboxParts; ++part) {
    marks.push_back(net::storedMark(part));
    marks.push_back(net::unconfirmedMark(part));
  }
  marks.push_back(net::kUnconfirmedMark);
  marks.push_back({});
  size_t answered = 0, values = 0;
  for (const auto &mark : marks) {
    auto got = node.get(key, net::kMailboxType, net::kLookupTimeout, dht::Where().userType(mark));
    answered += got.complete || !got.values.empty();
    values += got.values.size();
    take(got);
  }
  if (answered == 0)
    throw lookupFailed();
  if (values <= kWholeMailboxItems / 2) {
    std::lock_guard lock(g_partsMutex);
    g_readByParts.erase(folder);
  }
  return items;
}

} // namespace core::msg
