/*
 * Binds each field to a static Messaging function. Both drains go to the refreshes that return a
 * DrainResult, while refresh goes to the one giving an int.
 */
#include "ChatTransport.h"

#include "messaging/Messaging.h"

namespace tallowmark {

ChatTransport ChatTransport::messaging() {
  ChatTransport t;
  t.refresh = &Messaging::refresh;
  t.send = &Messaging::send;
  t.sendControl = &Messaging::sendControl;
  t.addContact = &Messaging::addContact;
  t.resolveContact = &Messaging::resolveContact;
  t.drain = &Messaging::refreshRecords;
  t.drainDirect = &Messaging::refreshDirectRecords;
  return t;
}

} // namespace tallowmark
