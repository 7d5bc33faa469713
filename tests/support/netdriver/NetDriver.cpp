// A test driver that plays one installation in its own process: it reads one command per line
// on stdin, calls the core through its C interface and answers one JSON line on stdout,
// {"ok":true,"result":...} or {"ok":false,"error":"..."}. Secrets of generated identities are
// kept in "<folder>.secrets" so a later process can act for the same identity.
#include "CoreHarness.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

using coretest::CoreHarness;
using coretest::Frame;
using json = nlohmann::json;
using platform::bridge::Bytes;
using platform::bridge::WireReader;
using platform::bridge::WireWriter;

namespace {

std::string hex(const Bytes &b) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

// Takes two digits per byte and stops at the last full pair, so "abc" gives the single byte 0xab.
// A pair that does not start with a hex digit makes std::stoi throw, which fails the command.
Bytes unhex(const std::string &s) {
  Bytes b;
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    b.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return b;
}

struct Secrets {
  Bytes primary, encrypt;
};

// The file is two hex words, primary before encrypt, in the order "generate" and "rotate" write
// them. A missing file and an empty one end in the same error, because extraction from either
// leaves `p` empty.
Secrets loadSecrets(const std::string &folder) {
  std::ifstream in(folder + ".secrets");
  std::string p, e;
  in >> p >> e;
  if (p.empty())
    throw std::runtime_error("no secrets for " + folder);
  return {unhex(p), unhex(e)};
}

// Hands error frames back instead of throwing, so a command either passes the result to check()
// or, like "burst", looks at ok() itself.
Frame call(int32_t id, const WireWriter &w) {
  return CoreHarness::instance().call(id, w.data(), std::chrono::seconds(20));
}

// Turns an error frame into an exception whose text main() sends as the reply's error. The null
// return lets a command without a payload end in `return check(...)` and answer with a null
// result.
json check(const Frame &f) {
  if (!f.ok())
    throw std::runtime_error(f.text());
  return nullptr;
}

// The reader moves through the payload field by field, so these reads must keep the order in which
// the fields were written. check() comes first because an error frame carries a message, not a
// list.
json messages(const Frame &f) {
  check(f);
  auto r = f.reader();
  size_t n = r.count();
  json list = json::array();
  for (size_t i = 0; i < n; ++i) {
    json m;
    m["sender"] = r.text();
    m["body"] = r.text();
    m["contentType"] = r.text();
    m["verified"] = r.flag();
    m["error"] = r.text();
    list.push_back(m);
  }
  return list;
}

json nodeInfo(const Frame &f) {
  check(f);
  auto r = f.reader();
  json i;
  // This flag is not reported, but it has to be read: skipping it would make "running" take its
  // value and shift the fields after it.
  r.flag();
  i["running"] = r.flag();
  i["peerId"] = r.text();
  i["mode"] = r.text();
  i["listenHost"] = r.text();
  i["listenPort"] = r.u16();
  i["connectedPeers"] = r.u32();
  size_t n = r.count();
  // The key is created by the first push_back, so with a count of 0 the answer has no
  // "externalAddrs" at all rather than an empty array.
  for (size_t k = 0; k < n; ++k)
    i["externalAddrs"].push_back(r.text());
  i["lastError"] = r.text();
  return i;
}

// 0 means the event stream is not open. The first "peerstart" sets the port, and later ones in the
// same process reuse it.
int64_t g_eventPort = 0;
// Events taken off the port but not yet claimed. Waiting for one log also collects events of other
// logs, and a later "waitstored" finds them here.
std::vector<json> g_events;

// Only the first next() waits, for at most `wait`. Once a frame has come the wait drops to 0, so
// the loop drains what is already queued and returns. A frame with a nonzero action ends the loop
// and is not kept.
void pumpEvents(std::chrono::milliseconds wait) {
  if (!g_eventPort)
    return;
  while (auto f = CoreHarness::instance().next(g_eventPort, wait)) {
    wait = std::chrono::milliseconds(0);
    if (f->action != 0)
      break;
    auto r = f->reader();
    json e;
    e["kind"] = r.i32();
    e["logId"] = r.text();
    e["text1"] = r.text();
    g_events.push_back(e);
  }
}

// Reads its arguments from the rest of the line `cmd` came from, and reports failure by throwing.
// The numbers given to call() select core functions, and each function's arguments must be written
// in the order it expects. A word missing at the end of the line comes back as an empty string.
json run(const std::string &cmd, std::istringstream &in) {
  auto word = [&]() {
    std::string s;
    in >> s;
    return s;
  };
  // Takes what is left of the line and drops just the one separating space, so inner spaces
  // survive: after "send F V" the input " a  b" becomes "a  b".
  auto rest = [&]() {
    std::string s;
    std::getline(in, s);
    if (!s.empty() && s[0] == ' ')
      s.erase(0, 1);
    return s;
  };
  if (cmd == "generate") {
    std::string folder = word();
    WireWriter w;
    w.text(folder);
    Frame f = call(21, w);
    check(f);
    auto r = f.reader();
    std::string vlad = r.text();
    // A read whose value is dropped still moves the reader on, here and between the two keys.
    // Without these reads `primary` would be taken from the wrong field.
    r.text();
    r.u32();
    r.text();
    Bytes primary = r.bytes();
    r.bytes();
    Bytes encrypt = r.bytes();
    std::ofstream(folder + ".secrets") << hex(primary) << " " << hex(encrypt) << "\n";
    WireWriter l;
    l.text(folder);
    Frame lf = call(24, l);
    auto lr = lf.reader();
    // The flag says whether a log id follows, so the text is read only when it is set; otherwise
    // the command answers with an empty logId.
    std::string logId = lr.flag() ? lr.text() : "";
    return {{"vlad", vlad}, {"logId", logId}};
  }
  if (cmd == "connect") {
    std::string folder = word(), bootstrap = rest();
    WireWriter w;
    w.text(folder);
    w.text(bootstrap);
    Frame f = call(31, w);
    check(f);
    return f.reader().text();
  }
  if (cmd == "redial") {
    return check(call(36, WireWriter{}));
  }
  if (cmd == "publish") {
    WireWriter w;
    w.text(word());
    return check(call(35, w));
  }
  if (cmd == "rotate") {
    std::string folder = word();
    WireWriter pw;
    pw.text(folder);
    pw.bytes(loadSecrets(folder).primary);
    Frame prepared = call(46, pw);
    check(prepared);
    auto r = prepared.reader();
    Bytes entry = r.bytes();
    uint64_t seq = r.u64();
    Bytes primary = r.bytes();
    Bytes encrypt = r.bytes();
    WireWriter cw;
    cw.text(folder);
    cw.bytes(entry);
    cw.u64(seq);
    check(call(4, cw));
    // The new keys replace the old ones only after function 4 has accepted the entry. If that call
    // fails, check() throws before this line and the file still holds the previous keys.
    std::ofstream(folder + ".secrets") << hex(primary) << " " << hex(encrypt) << "\n";
    return {{"headSeq", seq}};
  }
  if (cmd == "resolve") {
    std::string folder = word(), vlad = word();
    WireWriter w;
    w.text(folder);
    w.text(vlad);
    Frame f = call(37, w);
    check(f);
    auto r = f.reader();
    bool found = r.flag();
    r.u32();
    uint32_t headSeq = r.u32();
    r.text();
    bool verified = r.flag();
    return {{"found", found}, {"verified", verified}, {"headSeq", headSeq}};
  }
  if (cmd == "announce") {
    std::string folder = word();
    Secrets s = loadSecrets(folder);
    WireWriter w;
    w.text(folder);
    w.bytes(s.primary);
    return check(call(55, w));
  }
  if (cmd == "presence") {
    std::string folder = word(), vlad = word();
    WireWriter w;
    w.text(folder);
    w.text(vlad);
    Frame f = call(56, w);
    check(f);
    auto r = f.reader();
    bool online = r.flag();
    uint64_t lastSeen = r.u64();
    return {{"online", online}, {"lastSeenMs", lastSeen}};
  }
  if (cmd == "send" || cmd == "sealed") {
    std::string folder = word(), vlad = word();
    // The type must be taken before rest() swallows the line. In "sealed F V text/plain hi there"
    // the body is "hi there"; with "send" the body would start at "text/plain".
    std::string type = cmd == "sealed" ? word() : "";
    std::string body = rest();
    Secrets s = loadSecrets(folder);
    WireWriter w;
    w.text(folder);
    w.text(vlad);
    if (cmd == "sealed")
      w.text(type);
    w.text(body);
    w.bytes(s.primary);
    Frame f = call(cmd == "send" ? 29 : 53, w);
    check(f);
    // Empty: a storing node confirmed it; else the outbox id of a pending send.
    return {{"pending", f.reader().text()}};
  }
  if (cmd == "burst") {
    // "burst FOLDER VLAD COUNT PREFIX": COUNT sends of "PREFIX <n>", each answered as sent,
    // pending (its outbox id) or refused (its error).
    std::string folder = word(), vlad = word();
    int count = std::stoi(word());
    std::string prefix = word();
    Secrets s = loadSecrets(folder);
    json sent = json::array(), pending = json::object(), refused = json::object();
    // Numbering starts at 0: COUNT 3 with PREFIX m sends "m 0", "m 1" and "m 2". The number keeps
    // the bodies distinct, which matters because `refused` is keyed by body.
    for (int i = 0; i < count; ++i) {
      std::string body = prefix + " " + std::to_string(i);
      WireWriter w;
      w.text(folder);
      w.text(vlad);
      w.text(body);
      w.bytes(s.primary);
      Frame f = call(29, w);
      if (!f.ok()) {
        refused[body] = f.text();
        continue;
      }
      std::string id = f.reader().text();
      if (id.empty())
        sent.push_back(body);
      else
        pending[id] = body;
    }
    return {{"sent", sent}, {"pending", pending}, {"refused", refused}};
  }
  if (cmd == "retry") {
    std::string folder = word();
    bool all = word() == "all";
    WireWriter w;
    w.text(folder);
    w.flag(all);
    Frame f = call(57, w);
    check(f);
    auto r = f.reader();
    size_t n = r.count();
    json list = json::array();
    for (size_t i = 0; i < n; ++i) {
      json u;
      u["itemId"] = r.text();
      u["delivered"] = r.flag();
      u["error"] = r.text();
      list.push_back(u);
    }
    return list;
  }
  if (cmd == "check" || cmd == "direct") {
    std::string folder = word();
    Secrets s = loadSecrets(folder);
    WireWriter w;
    w.text(folder);
    w.bytes(s.primary);
    w.bytes(s.encrypt);
    return messages(call(cmd == "check" ? 27 : 28, w));
  }
  if (cmd == "peerstart") {
    std::string folder = word(), bootstrap = rest();
    if (!g_eventPort) {
      g_eventPort = CoreHarness::instance().openPort();
      WireWriter e;
      e.text(std::to_string(g_eventPort));
      CoreHarness::instance().dispatch(38, g_eventPort, e.data());
      // The first frame on the port is the answer to opening the stream. It is consumed here so
      // that pumpEvents() does not take it for an event.
      auto opened = CoreHarness::instance().next(g_eventPort, std::chrono::seconds(5));
      if (!opened || !opened->ok())
        throw std::runtime_error("the peer-node event stream did not open");
    }
    Secrets s = loadSecrets(folder);
    WireWriter k;
    k.text(folder);
    k.bytes(s.primary);
    check(call(41, k));
    WireWriter w;
    w.text(folder);
    w.text("127.0.0.1");
    w.u16(0);
    w.length(1);
    w.text(bootstrap);
    w.flag(false);
    return nodeInfo(call(42, w));
  }
  if (cmd == "waitstored") {
    std::string logId = word();
    int ms = std::stoi(word());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Kept events are searched before the deadline is tested, so an event collected earlier is
    // found even with a wait of 0 ms. Otherwise the loop pumps in slices of up to 50 ms until the
    // deadline passes.
    for (;;) {
      for (size_t i = 0; i < g_events.size(); ++i)
        if (g_events[i]["kind"] == 0 && g_events[i]["logId"] == logId) {
          // Claiming an event removes it, so a second wait for the same log needs a second event.
          g_events.erase(g_events.begin() + static_cast<long>(i));
          return true;
        }
      if (std::chrono::steady_clock::now() >= deadline)
        throw std::runtime_error("no messageStored event for " + logId);
      pumpEvents(std::chrono::milliseconds(50));
    }
  }
  if (cmd == "fullpeers") {
    WireWriter w;
    // The count goes on the wire before the names, so the words are gathered first.
    std::vector<std::string> vlads;
    for (std::string v; in >> v;)
      vlads.push_back(v);
    w.length(vlads.size());
    for (const auto &v : vlads)
      w.text(v);
    Frame f = call(39, w);
    check(f);
    auto r = f.reader();
    json out = json::array();
    size_t n = r.count();
    for (size_t i = 0; i < n; ++i)
      out.push_back(r.text());
    return out;
  }
  throw std::runtime_error("unknown command " + cmd);
}

} // namespace

// Runs one command at a time and writes one reply for it. An exception from run() becomes an error
// reply and the loop goes on, so a failed command does not end the process. Blank lines get no
// reply; "quit" or the end of input leads to the shutdown.
int main() {
  CoreHarness::instance().call(26);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd.empty())
      continue;
    if (cmd == "quit")
      break;
    json reply;
    try {
      reply = {{"ok", true}, {"result", run(cmd, in)}};
    } catch (const std::exception &e) {
      reply = {{"ok", false}, {"error", e.what()}};
    }
    // std::endl flushes, so a parent process waiting on the pipe gets the reply before it sends
    // the next command.
    std::cout << reply.dump() << std::endl;
  }
  ambrel_shutdown();
  return 0;
}
