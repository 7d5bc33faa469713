// The values read from the network: identity records with their provenance logs, mailbox items
// and their sealed content, full-peer and presence records. The first byte picks the reader.
#include "FuzzSupport.h"

#include "identity/IdentityStore.h"
#include "identity/Plog.h"
#include "net/Protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace core;
  if (size == 0)
    return 0;
  const net::Bytes value(data + 1, data + size);
  switch (data[0] % 6) {
  case 0:
    if (const auto record = net::decodeIdentityRecord(value)) {
      const auto log = identity::parseLog(record->logBytes);
      const auto vlad = identity::parseVladHex(record->vladHex);
      if (log && vlad && identity::parseVlad(*vlad))
        (void)identity::verifyChain(*vlad, *log);
    }
    break;
  case 1:
    (void)net::decodeEnvelope(value);
    break;
  case 2:
    (void)net::decodeSealedContent(value);
    break;
  case 3:
    (void)net::decodeFullPeerRecord(value);
    break;
  case 4:
    (void)net::decodePresenceRecord(value);
    break;
  case 5:
    (void)identity::parseEntry(value);
    (void)identity::parseVlad(value);
    break;
  }
  return 0;
}
