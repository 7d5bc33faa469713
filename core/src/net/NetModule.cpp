// The network functions of the function table: the process's light connection.
#include "Handler.h"
#include "Modules.h"

#include "net/Connection.h"
#include "net/Resolver.h"
#include "util/Files.h"

#include <stdexcept>

namespace core {

namespace {

using net::Connection;

// Like the other handlers here, reads its arguments in the order they were written and calls
// expectEnd before it touches the connection, so a call with surplus arguments changes nothing.
void netConnect(Call &c) {
  std::string folder = c.args.text();
  std::string bootstrap = c.args.text();
  c.args.expectEnd();
  WireWriter w;
  w.text(Connection::instance().connect(folder, bootstrap));
  c.reply.ok(w);
}

void netDisconnect(Call &c) {
  c.args.expectEnd();
  Connection::instance().disconnect();
  c.reply.ok();
}

void netEventStream(Call &c) {
  std::string sink = c.args.text();
  c.args.expectEnd();
  int64_t port = net::parseSinkPort(sink);
  // Answered before the port is added, so the opening call has its reply before this registration
  // can bring any event. A malformed port has already thrown by then.
  c.reply.ok();
  // add() refuses once the sinks are closed; the call has been answered, so the stream is ended
  // with a closed frame of its own.
  if (!Connection::instance().sinks().add(port))
    post(port, streamClosedFrame());
}

void netPeers(Call &c) {
  c.args.expectEnd();
  auto rows = Connection::instance().peers();
  WireWriter w;
  // The row count goes first, then each row's fields without names, so their order and widths are
  // part of the format.
  w.length(rows.size());
  for (const auto &r : rows) {
    w.text(r.peerId);
    w.text(r.address);
    w.flag(r.bootstrap);
    w.flag(r.inDht);
    w.u32(r.connections);
    w.u64(r.connectedSecs);
    w.u64(r.dialMs);
    // Constant zero that holds a place in the row; dropping it would shift the health text for a
    // reader.
    w.u64(0);
    w.text(r.health);
  }
  c.reply.ok(w);
}

void netPublishIdentity(Call &c) {
  std::string folder = c.args.text();
  c.args.expectEnd();
  Connection::instance().publishIdentity(folder);
  c.reply.ok();
}

void netRedial(Call &c) {
  c.args.expectEnd();
  Connection::instance().redial();
  c.reply.ok();
}

void netResolve(Call &c) {
  std::string folder = c.args.text();
  std::string vladText = c.args.text();
  c.args.expectEnd();
  // Normalized first, so the lookup, the event and the derived log id all use one form of the
  // VLAD.
  std::string vlad = net::normalizeVlad(vladText);
  if (folder.empty() || !files::exists(folder))
    throw std::runtime_error("no identity folder at \"" + folder + "\"");
  auto node = Connection::instance().requireNode();
  auto out = net::resolveOnNetwork(*node, vlad);
  // An unfinished lookup cannot prove absence, so it is an error rather than "not found". A record
  // that did arrive is used even when the lookup was cut short.
  if (!out.found && !out.complete)
    throw std::runtime_error("the lookup of " + net::shortVlad(vlad) + " did not finish within " +
                             std::to_string(net::kLookupTimeout.count() / 1000) + " s");
  // Stored through the same call Connection::presence uses after a lookup of its own.
  if (out.identity)
    net::storeResolved(folder, *out.identity);
  Connection::instance().event("resolve",
                               net::shortVlad(vlad) + (!out.found     ? " not found"
                                                       : out.verified ? " found, log verified"
                                                                      : " found, log failed verification"));
  WireWriter w;
  w.flag(out.found);
  w.u32(out.records);
  // Without an identity the head sequence is 0 and the log id is derived from the VLAD, so the
  // reply keeps the same fields in every outcome.
  w.u32(out.identity ? static_cast<uint32_t>(out.identity->headSeq) : 0);
  w.text(out.identity ? out.identity->logId : identity::logIdForVlad(vlad));
  w.flag(out.verified);
  // Empty text means found and verified; the other two outcomes carry their reason.
  w.text(!out.found ? "not found" : out.verified ? "" : "the log does not verify against the VLAD");
  c.reply.ok(w);
}

void netAnnouncePresence(Call &c) {
  std::string folder = c.args.text();
  Bytes primary = c.args.bytes();
  c.args.expectEnd();
  // Waits until the first record is answered by the storing nodes, and throws when that takes too
  // long or the connection belongs to another folder.
  Connection::instance().announcePresence(folder, primary);
  c.reply.ok();
}

void netPresence(Call &c) {
  std::string folder = c.args.text();
  std::string vlad = net::normalizeVlad(c.args.text());
  c.args.expectEnd();
  if (folder.empty() || !files::exists(folder))
    throw std::runtime_error("no identity folder at \"" + folder + "\"");
  // No fresh record that verifies gives offline with a last-seen time of 0. Otherwise the time is
  // the one the owner signed, by the owner's clock.
  auto answer = Connection::instance().presence(folder, vlad);
  WireWriter w;
  w.flag(answer.online);
  w.u64(answer.lastSeenMs);
  c.reply.ok(w);
}

} // namespace

// The handlers are local to this unit, so they can be reached only through the ids registered
// here; a new one needs its line too.
void registerNetModule() {
  registerHandler(fn::netAnnouncePresence, netAnnouncePresence);
  registerHandler(fn::netPresence, netPresence);
  registerHandler(fn::netConnect, netConnect);
  registerHandler(fn::netDisconnect, netDisconnect);
  registerHandler(fn::netEventStream, netEventStream);
  registerHandler(fn::netPeers, netPeers);
  registerHandler(fn::netPublishIdentity, netPublishIdentity);
  registerHandler(fn::netRedial, netRedial);
  registerHandler(fn::netResolve, netResolve);
  onShutdown([] { Connection::instance().shutdown(); });
}

} // namespace core
