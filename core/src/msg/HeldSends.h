// Sends a storing node confirmed, kept for the mailbox lifetime where they can be put again. A
// storing node that restarts empty, or a node of OpenDHT as shipped whose ten minutes for a type
// it does not know ran out, has lost what it held; the sender still has it. A keeper thread looks
// up the value ids of held sends that are due under their recipient's mailbox key (a sample of a
// recipient's, all at once) and puts again, with the same bytes and value id, each one no node
// holds; every other held send to that recipient is then looked up, and every held send is due
// at once when a peer joins (a storing node that restarted) or the connection changes. The
// recipient takes an item once by its id however often it is put.
//
// Each held send is a file net/held/<item id> (see SendRecords.h), written by the keeper, off the
// send's path; a send confirmed by a retry moves its outbox file there.
#pragma once

#include "msg/SendRecords.h"
#include "net/DhtNode.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace core::msg {

class HeldSends {
public:
  static HeldSends &instance();

  // A send that has just ended sent; fromOutbox when its record is in the folder's outbox.
  void add(const std::string &folder, SendRecord record, bool fromOutbox);
  // The network is back: every recipient of the folder is checked at the keeper's next pass.
  void checkAllSoon(const std::string &folder);
  // Starts the keeper, which checks the sends of whichever folder the light connection is for.
  void start();
  void shutdown();

private:
  HeldSends() = default;
  struct Held {
    SendRecord record;
    std::chrono::steady_clock::time_point due{};
    std::chrono::seconds backOff{};
  };
  using Recipient = std::map<std::string, Held>; // item id -> held send
  struct Folder {
    bool loaded = false;
    std::map<std::string, Recipient> recipients; // recipient VLAD -> its held sends
    std::set<std::string> lookUpAll;             // recipients a sample found missing sends of
    std::vector<SendRecord> unwritten;
  };
  void loop();
  void pass(const std::string &folder, const std::shared_ptr<net::DhtNode> &node,
            std::unique_lock<std::mutex> &lock);
  void allDueLocked(Recipient &r);

  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_closed = false;
  std::thread m_thread;
  std::map<std::string, Folder> m_folders;
  std::weak_ptr<net::DhtNode> m_lastNode;
  uint64_t m_lastPeersJoined = 0;
  std::chrono::steady_clock::time_point m_lastAllDue{};
};

} // namespace core::msg
