// Reading an identity's mailbox from the network: whole while it is small, a part at a time
// (each user type its senders and storing nodes mark it with) once it is large or a whole answer
// was lost.
#pragma once

#include "bridge/Wire.h"
#include "net/DhtNode.h"

#include <opendht/infohash.h>

#include <string>
#include <vector>

namespace core::msg {

using platform::bridge::Bytes;

// Every copy under the key, the sender's own mark included. Throws std::runtime_error when the
// network did not answer.
std::vector<Bytes> readMailbox(net::DhtNode &node, const std::string &folder, const dht::InfoHash &key);

} // namespace core::msg
