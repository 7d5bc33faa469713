// What a fill relay answers: an inbox's items, an error's body, and the base64url texts of an
// item.
#include "FuzzSupport.h"

#include "fill/FillEncoding.h"
#include "fill/FillRelayClient.h"
#include "fill/RelayException.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace tallowmark::fill;
  const QByteArray body = fuzz::bytes(data, size);
  try {
    for (const InboxItem &item : FillRelayClient::parseInbox(body)) {
      try {
        (void)unb64u(item.reqId);
      } catch (const FormatError &) {
      }
    }
  } catch (const FormatError &) {
  } catch (const RelayException &) {
  }
  (void)FillRelayClient::errorOf(FillRelayClient::Response{400, body});
  return 0;
}
