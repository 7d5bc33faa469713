// The full-peer functions of the function table.
#include "Handler.h"
#include "Modules.h"

#include "peer/PeerNode.h"

namespace core {

namespace {

using peer::PeerNode;

// The fields go out in a fixed order that the reader must follow, so a field added or moved here
// changes the wire format. The address list is written as its length and then that many texts,
// which lets lastError follow a list of any size, an empty one included.
void writeInfo(WireWriter &w, const peer::NodeInfo &i) {
  w.flag(false);
  w.flag(i.running);
  w.text(i.peerId);
  w.text(i.mode);
  w.text(i.listenHost);
  w.u16(i.listenPort);
  w.u32(i.connectedPeers);
  w.length(i.externalAddrs.size());
  for (const auto &a : i.externalAddrs)
    w.text(a);
  w.text(i.lastError);
}

// The call itself is answered with ok before the sink is added. A port that addSink refuses
// therefore gets no error reply: it learns of the refusal from a closing frame on the stream
// itself.
void peerNodeEvents(Call &c) {
  std::string sink = c.args.text();
  c.args.expectEnd();
  int64_t port = net::parseSinkPort(sink);
  c.reply.ok();
  if (!PeerNode::instance().addSink(port))
    post(port, streamClosedFrame());
}

void peerNodeFullPeers(Call &c) {
  size_t n = c.args.count(4);
  std::vector<std::string> ids;
  for (size_t i = 0; i < n; ++i)
    ids.push_back(c.args.text());
  c.args.expectEnd();
  auto out = PeerNode::instance().fullPeers(ids);
  WireWriter w;
  w.length(out.size());
  for (const auto &v : out)
    w.text(v);
  c.reply.ok(w);
}

void peerNodeInfo(Call &c) {
  c.args.expectEnd();
  WireWriter w;
  writeInfo(w, PeerNode::instance().info());
  c.reply.ok(w);
}

void peerNodeSetRecordKey(Call &c) {
  std::string folder = c.args.text();
  Bytes key = c.args.bytes();
  c.args.expectEnd();
  PeerNode::instance().setRecordKey(folder, key);
  c.reply.ok();
}

void peerNodeStart(Call &c) {
  // Arguments are read in the order they were written: folder, host, port, bootstrap list, flag.
  // All of them are consumed before start is called, and the reply carries the NodeInfo that start
  // returns.
  std::string folder = c.args.text();
  std::string host = c.args.text();
  uint16_t port = c.args.u16();
  size_t n = c.args.count(4);
  std::vector<std::string> bootstrap;
  for (size_t i = 0; i < n; ++i)
    bootstrap.push_back(c.args.text());
  c.args.flag(); // carried by the caller, always false; it changes nothing here
  c.args.expectEnd();
  WireWriter w;
  writeInfo(w, PeerNode::instance().start(folder, host, port, bootstrap));
  c.reply.ok(w);
}

void peerNodeStop(Call &c) {
  c.args.expectEnd();
  PeerNode::instance().stop();
  c.reply.ok();
}

} // namespace

void registerPeerNodeModule() {
  registerHandler(fn::peerNodeEvents, peerNodeEvents);
  registerHandler(fn::peerNodeFullPeers, peerNodeFullPeers);
  registerHandler(fn::peerNodeInfo, peerNodeInfo);
  registerHandler(fn::peerNodeSetRecordKey, peerNodeSetRecordKey);
  registerHandler(fn::peerNodeStart, peerNodeStart);
  registerHandler(fn::peerNodeStop, peerNodeStop);
  // Shutdown goes through shutdown(), while the stop function of the table calls stop().
  onShutdown([] { PeerNode::instance().shutdown(); });
}

} // namespace core
