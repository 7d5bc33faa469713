// Sends a storing node confirmed, kept for the mailbox lifetime where they can be put again. A
// storing node that restarts empty, or a node of OpenDHT as shipped whose ten minutes for a type
// it does not know ran out, has lost what it held; the sender still has it. A keeper thread looks
// up, one recipient at a time, the value id of each held send under the recipient's mailbox key
// (all at once) and puts again, with the same bytes and value id, each one no node holds. The
// recipient takes an item once by its id however often it is put.
//
// Each held send is a file net/held/<item id> (see SendRecords.h), written by the keeper, off the
// send's path; a send confirmed by a retry moves its outbox file there.
#pragma once

#include "msg/SendRecords.h"
#include "net/DhtNode.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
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
  struct Recipient {
    std::map<std::string, SendRecord> items; // item id -> record
    std::chrono::steady_clock::time_point due{};
    std::chrono::seconds backOff{};
  };
  struct Folder {
    bool loaded = false;
    std::map<std::string, Recipient> recipients;
    std::vector<SendRecord> unwritten;
  };
  void loop();
  void pass(const std::string &folder, const std::shared_ptr<net::DhtNode> &node,
            std::unique_lock<std::mutex> &lock);

  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_closed = false;
  std::thread m_thread;
  std::map<std::string, Folder> m_folders;
  std::weak_ptr<net::DhtNode> m_lastNode;
};

} // namespace core::msg
