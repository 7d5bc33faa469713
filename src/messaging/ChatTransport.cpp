#include "ChatTransport.h"

#include "messaging/Messaging.h"

namespace tallowmark {

namespace {

ChatTransport messagingTransport() {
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

ChatTransport &active() {
  static ChatTransport t = messagingTransport();
  return t;
}

} // namespace

const ChatTransport &ChatTransport::current() {
  return active();
}

void ChatTransport::setForTesting(std::optional<ChatTransport> transport) {
  ChatTransport next = messagingTransport();
  if (transport) {
    if (transport->refresh)
      next.refresh = transport->refresh;
    if (transport->send)
      next.send = transport->send;
    if (transport->sendControl)
      next.sendControl = transport->sendControl;
    if (transport->addContact)
      next.addContact = transport->addContact;
    if (transport->resolveContact)
      next.resolveContact = transport->resolveContact;
    if (transport->drain)
      next.drain = transport->drain;
    if (transport->drainDirect)
      next.drainDirect = transport->drainDirect;
  }
  active() = std::move(next);
}

} // namespace tallowmark
