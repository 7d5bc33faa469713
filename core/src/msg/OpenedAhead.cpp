#include "msg/OpenedAhead.h"

#include "net/Resolver.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace core::msg {

using identity::PublicIdentity;

// The key objects of a folder's drains, made again when its secrets change: making them costs
// as much as opening a message, and each sender's key is made once per process, not per drain.
std::shared_ptr<DrainKeys> drainKeysFor(const std::string &folder, const std::vector<Bytes> &secrets) {
  struct Kept {
    Bytes digest;
    std::shared_ptr<DrainKeys> keys;
  };
  static std::mutex mutex;
  static auto *kept = new std::map<std::string, Kept>();
  Bytes all;
  for (const auto &s : secrets)
    all.insert(all.end(), s.begin(), s.end());
  Bytes digest = crypto::sha256(all);
  std::lock_guard lock(mutex);
  auto &k = (*kept)[folder];
  if (!k.keys || k.digest != digest)
    k = Kept{std::move(digest), std::make_shared<DrainKeys>(secrets)};
  return k.keys;
}

// A full peer's listen hears the sender's unconfirmed copy of an item a few hops before the
// storing node's accepted copy, which is what a drain takes. The copy is opened meanwhile on the
// worker pool, with the key objects of the folder's last drain, and its signature checked when
// the sender is in the cache; a drain that then takes the accepted copy (the same bytes) uses
// what was opened instead of opening it again, when its key objects are the same. Nothing is
// handed out from here: an item opened ahead whose accepted copy never comes only waits to be
// pushed out by newer ones.
namespace {

constexpr size_t kAheadPerFolder = 256;

struct FolderAhead {
  std::optional<PublicIdentity> me;
  std::shared_ptr<DrainKeys> keys;                                             // of the last drain
  std::map<std::string, std::pair<std::shared_ptr<DrainKeys>, Opened>> opened; // by item id
  std::deque<std::string> order;
  std::set<std::string> opening; // being opened on the pool now
};
std::mutex g_aheadMutex;
std::condition_variable g_aheadOpened;
std::map<std::string, FolderAhead> g_ahead; // folder -> what its drains may take

} // namespace

void openAhead(const std::string &folder, const Bytes &data) {
  std::optional<PublicIdentity> me;
  std::shared_ptr<DrainKeys> keys;
  std::string id = itemIdOf(data);
  {
    std::lock_guard lock(g_aheadMutex);
    auto it = g_ahead.find(folder);
    if (it == g_ahead.end() || !it->second.keys || it->second.opened.count(id) ||
        !it->second.opening.insert(id).second)
      return;
    me = it->second.me;
    keys = it->second.keys;
  }
  std::optional<Opened> o;
  try {
    o = openSealed(*me, *keys, data);
    if (o->opened) {
      SenderLookup cachedOnly = [&folder](const std::string &vlad,
                                          bool fresh) -> std::optional<PublicIdentity> {
        if (fresh)
          return std::nullopt;
        return net::cachedIdentity(folder, vlad);
      };
      checkSender(*o, *keys, cachedOnly);
      if (!o->message.verified)
        o.reset(); // the drain looks the sender up itself
    }
  } catch (const std::exception &) {
    o.reset();
  }
  std::lock_guard lock(g_aheadMutex);
  auto &f = g_ahead[folder];
  f.opening.erase(id);
  g_aheadOpened.notify_all();
  if (!o || !f.opened.emplace(id, std::make_pair(keys, std::move(*o))).second)
    return;
  f.order.push_back(id);
  while (f.order.size() > kAheadPerFolder) {
    f.opened.erase(f.order.front());
    f.order.pop_front();
  }
}

// What was opened ahead of an item with these key objects, taken out; one being opened now is
// waited for (it started before the drain, so it ends sooner than opening it again would).
std::optional<Opened> takeOpenedAhead(const std::string &folder, const std::string &id,
                                      const std::shared_ptr<DrainKeys> &keys) {
  std::unique_lock lock(g_aheadMutex);
  auto it = g_ahead.find(folder);
  if (it == g_ahead.end())
    return std::nullopt;
  g_aheadOpened.wait(lock, [&] { return !it->second.opening.count(id); });
  auto found = it->second.opened.find(id);
  if (found == it->second.opened.end())
    return std::nullopt;
  std::optional<Opened> out;
  if (found->second.first == keys)
    out = std::move(found->second.second);
  it->second.opened.erase(found);
  std::erase(it->second.order, id);
  return out;
}

void keepDrainKeys(const std::string &folder, const PublicIdentity &me,
                   const std::shared_ptr<DrainKeys> &keys) {
  std::lock_guard lock(g_aheadMutex);
  auto &f = g_ahead[folder];
  f.me = me;
  f.keys = keys;
}

} // namespace core::msg
