// The network, messaging and full-peer functions in this process: a full peer on a free
// loopback port, the light connection through it, and two identities.
#include "NetTestSupport.h"

#include "net/Protocol.h"

#include <opendht/dhtrunner.h>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <random>
#include <string>

using namespace nettest;
using coretest::CoreHarness;
using coretest::Frame;
using platform::bridge::Bytes;
using platform::bridge::WireReader;
using platform::bridge::WireWriter;

namespace {

struct Id {
  std::string folder, vlad, logId;
  Bytes primary, encrypt;
};

Frame call(int32_t id, const WireWriter &w, std::chrono::milliseconds timeout = 20s) {
  return CoreHarness::instance().call(id, w.data(), timeout);
}

Id generate(const std::string &folder) {
  WireWriter w;
  w.text(folder);
  Frame f = call(21, w);
  EXPECT_TRUE(f.ok()) << f.text();
  auto r = f.reader();
  Id id;
  id.folder = folder;
  id.vlad = r.text();
  r.text();
  r.u32();
  id.logId = r.text();
  id.primary = r.bytes();
  r.bytes();
  id.encrypt = r.bytes();
  return id;
}

Frame connect(const std::string &folder, const std::string &bootstrap, std::chrono::milliseconds t = 20s) {
  WireWriter w;
  w.text(folder);
  w.text(bootstrap);
  return call(31, w, t);
}

Frame publish(const Id &id) {
  WireWriter w;
  w.text(id.folder);
  return call(35, w);
}

std::pair<bool, bool> resolve(const Id &by, const std::string &vlad) {
  WireWriter w;
  w.text(by.folder);
  w.text(vlad);
  Frame f = call(37, w);
  EXPECT_TRUE(f.ok()) << f.text();
  auto r = f.reader();
  bool found = r.flag();
  r.u32();
  r.u32();
  r.text();
  return {found, r.flag()};
}

Frame send(const Id &from, const std::string &to, const std::string &body, const Bytes *primary = nullptr) {
  WireWriter w;
  w.text(from.folder);
  w.text(to);
  w.text(body);
  w.bytes(primary ? *primary : from.primary);
  return call(29, w);
}

struct Msg {
  std::string sender, body, contentType, error;
  bool verified = false;
};

std::vector<Msg> check(const Id &id, int32_t fn = 27) {
  WireWriter w;
  w.text(id.folder);
  w.bytes(id.primary);
  w.bytes(id.encrypt);
  Frame f = call(fn, w);
  EXPECT_TRUE(f.ok()) << f.text();
  std::vector<Msg> out;
  if (!f.ok())
    return out;
  auto r = f.reader();
  size_t n = r.count();
  for (size_t i = 0; i < n; ++i) {
    Msg m;
    m.sender = r.text();
    m.body = r.text();
    m.contentType = r.text();
    m.verified = r.flag();
    m.error = r.text();
    out.push_back(m);
  }
  return out;
}

void setPrevious(const Id &id, const std::vector<Bytes> &keys) {
  WireWriter w;
  w.text(id.folder);
  w.length(keys.size());
  for (const auto &k : keys)
    w.bytes(k);
  ASSERT_TRUE(call(30, w).ok());
}

struct Info {
  bool running = false;
  std::string peerId, mode;
  uint16_t port = 0;
  std::string lastError;
};

Info readInfo(const Frame &f) {
  Info i;
  auto r = f.reader();
  r.flag();
  i.running = r.flag();
  i.peerId = r.text();
  i.mode = r.text();
  r.text();
  i.port = r.u16();
  r.u32();
  size_t n = r.count();
  for (size_t k = 0; k < n; ++k)
    r.text();
  i.lastError = r.text();
  return i;
}

Frame startPeer(const std::string &folder, uint16_t port, const std::vector<std::string> &bootstrap) {
  WireWriter w;
  w.text(folder);
  w.text("127.0.0.1");
  w.u16(port);
  w.length(bootstrap.size());
  for (const auto &b : bootstrap)
    w.text(b);
  w.flag(false);
  return call(42, w);
}

// Shared by the tests of this process: a full peer, the connection through it and A and B.
struct World {
  std::string dir = tempDir("net-core");
  Id a, b;
  std::string boot;
  World() {
    a = generate(dir + "/a");
    b = generate(dir + "/b");
  }
  void ensureUp() {
    WireWriter none;
    Info i = readInfo(call(40, none));
    if (!i.running) {
      Frame f = startPeer(b.folder, 0, {});
      ASSERT_TRUE(f.ok()) << f.text();
      i = readInfo(f);
      boot = "/ip4/127.0.0.1/udp/" + std::to_string(i.port);
    }
    Frame c = connect(a.folder, boot);
    ASSERT_TRUE(c.ok()) << c.text();
    ASSERT_TRUE(publish(a).ok());
    ASSERT_TRUE(publish(b).ok());
  }
};

World *g_world = nullptr;

World &world() {
  if (!g_world)
    g_world = new World();
  g_world->ensureUp();
  return *g_world;
}

// Stops the core's nodes and removes the world's folder once every test has run.
class WorldCleanup : public ::testing::Environment {
public:
  void TearDown() override {
    if (!g_world)
      return;
    ambrel_shutdown();
    if (!::testing::UnitTest::GetInstance()->Failed()) {
      std::error_code ec;
      std::filesystem::remove_all(g_world->dir, ec);
    }
  }
};
const auto *g_cleanup = ::testing::AddGlobalTestEnvironment(new WorldCleanup);

// A bare OpenDHT node on our network, to put what our core would never put.
struct RawNode {
  dht::DhtRunner runner;
  explicit RawNode(uint16_t peerPort) {
    dht::DhtRunner::Config cfg;
    cfg.dht_config.node_config.network = core::net::kNetworkId;
    cfg.threaded = true;
    runner.run(0, cfg);
    runner.bootstrap("127.0.0.1", std::to_string(peerPort));
    for (int i = 0; i < 500 && runner.getNodesStats(AF_INET).good_nodes == 0; ++i)
      std::this_thread::sleep_for(10ms);
  }
  ~RawNode() { runner.join(); }
  bool put(const dht::InfoHash &key, std::shared_ptr<dht::Value> v) {
    auto p = std::make_shared<std::promise<bool>>();
    runner.put(key, v, [p](bool ok) { p->set_value(ok); });
    auto f = p->get_future();
    return f.wait_for(5s) == std::future_status::ready && f.get();
  }
  std::vector<std::shared_ptr<dht::Value>> get(const dht::InfoHash &key) {
    auto f = runner.get(key);
    if (f.wait_for(5s) != std::future_status::ready)
      return {};
    return f.get();
  }
};

uint16_t portOf(const std::string &multiaddr) {
  return static_cast<uint16_t>(std::stoi(multiaddr.substr(multiaddr.rfind('/') + 1)));
}

} // namespace

TEST(NetCore, TamperedLogResolvesUnverifiedAndTamperedMessageDoesNotOpen) {
  World &w = world();
  Id t = generate(w.dir + "/t");
  std::ifstream in(t.folder + "/log/plog.bin", std::ios::binary);
  Bytes log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(log.size(), 40u);
  log[log.size() / 2] ^= 0x01;
  RawNode raw(portOf(w.boot));
  auto key = core::net::identityKey(t.vlad);
  ASSERT_TRUE(raw.put(key, std::make_shared<dht::Value>(core::net::kIdentityType,
                                                        core::net::encodeIdentityRecord({t.vlad, log}))));
  auto [found, verified] = resolve(w.a, t.vlad);
  EXPECT_TRUE(found);
  EXPECT_FALSE(verified);

  // A message whose sealed bytes were changed on the way yields an error, not the drain's failure.
  ASSERT_TRUE(send(w.a, w.b.vlad, "genuine").ok());
  auto items = raw.get(core::net::mailboxKey(w.b.vlad));
  ASSERT_FALSE(items.empty());
  auto env = core::net::decodeEnvelope(items.front()->data);
  ASSERT_TRUE(env);
  env->sealed[env->sealed.size() / 2] ^= 0x80;
  ASSERT_TRUE(
      raw.put(core::net::mailboxKey(w.b.vlad),
              std::make_shared<dht::Value>(core::net::kMailboxType, core::net::encodeEnvelope(*env))));
  auto got = check(w.b);
  ASSERT_EQ(got.size(), 2u);
  int good = 0, bad = 0;
  for (const auto &m : got) {
    if (m.error.empty()) {
      ++good;
      EXPECT_EQ(m.body, "genuine");
      EXPECT_TRUE(m.verified);
    } else {
      ++bad;
      EXPECT_EQ(m.body, "");
      EXPECT_FALSE(m.verified);
    }
  }
  EXPECT_EQ(good, 1);
  EXPECT_EQ(bad, 1);
  EXPECT_TRUE(check(w.b).empty());
}

// A sender takes its own copy back by putting a withdrawal marker under the item's value id on its
// node. Nobody can do that to a copy a storing node keeps: neither a marker nor another value under
// that id replaces it, and the recipient still takes the message.
TEST(NetCore, NoOtherNodeCanTakeAStoredCopyBack) {
  World &w = world();
  ASSERT_TRUE(send(w.a, w.b.vlad, "keep me").ok());
  {
    // Gone before the drain: what it put stays only where a storing node took it.
    RawNode raw(portOf(w.boot));
    const auto key = core::net::mailboxKey(w.b.vlad);
    dht::Value::Id id = 0;
    for (const auto &v : raw.get(key))
      if (core::net::isStoredMark(v->user_type))
        id = v->id;
    ASSERT_NE(id, 0u) << "no storing node confirmed the send";
    auto marker = std::make_shared<dht::Value>(core::net::kWithdrawnType, Bytes{}, id);
    auto other = std::make_shared<dht::Value>(core::net::kMailboxType, Bytes{1, 2, 3}, id);
    other->user_type = core::net::storedMark(0);
    for (const auto &v : {marker, other})
      raw.put(key, v);
  }
  auto got = check(w.b);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, "keep me");
  EXPECT_EQ(got[0].error, "");
}

// A check asks for the hours that can hold something new: an item put as senders of today put it
// comes at the next check, while one under an older mark (here none, as the oldest senders and
// strangers put them) waits for the next whole read, which follows the network coming back.
TEST(NetCore, ChecksTakeTheNewHoursAndWholeReadsEveryMark) {
  World &w = world();
  auto retryAll = [&] {
    WireWriter r;
    r.text(w.b.folder);
    r.flag(true);
    ASSERT_TRUE(call(57, r).ok());
  };
  retryAll();
  check(w.b); // a whole read: the checks below start from it
  RawNode raw(portOf(w.boot));
  const auto key = core::net::mailboxKey(w.b.vlad);
  std::mt19937_64 rng(11);
  auto junk = [&](const std::string &userType) {
    core::net::MailboxEnvelope env;
    env.recipientVlad = w.b.vlad;
    env.contentType = "text/plain; charset=utf-8";
    env.ephemeralPublic = Bytes(32);
    env.nonce = Bytes(12);
    env.sealed = Bytes(64);
    for (auto &b : env.sealed)
      b = static_cast<uint8_t>(rng());
    auto v = std::make_shared<dht::Value>(core::net::kMailboxType, core::net::encodeEnvelope(env), rng() | 1);
    v->user_type = userType;
    return v;
  };
  ASSERT_TRUE(raw.put(key, junk(core::net::sendersMarkNow())));
  ASSERT_TRUE(raw.put(key, junk({})));
  EXPECT_EQ(check(w.b).size(), 1u) << "this hour's item";
  EXPECT_EQ(check(w.b).size(), 0u);
  retryAll();
  EXPECT_EQ(check(w.b).size(), 1u) << "the older mark's item, once";
  EXPECT_EQ(check(w.b).size(), 0u);
}

// When the recipient's log cannot be looked up again, the sender seals to the keys it knows only
// while the network confirmed them within the mailbox lifetime: the recipient opens what is sealed
// to any key it retired within that time, and nothing older is sure to open.
TEST(NetCore, KeysKnownLongerThanTheMailboxLifetimeAreNotSealedTo) {
  World &w = world();
  Id c = generate(w.dir + "/c"); // never published: every lookup of it fails
  std::filesystem::create_directories(w.a.folder + "/resolved");
  const std::string cached = w.a.folder + "/resolved/" + c.vlad + ".plog";
  std::filesystem::copy_file(c.folder + "/log/plog.bin", cached,
                             std::filesystem::copy_options::overwrite_existing);
  const struct {
    std::chrono::hours age;
    bool sealed;
  } cases[] = {{std::chrono::hours(24 * 6), true}, {std::chrono::hours(24 * 8), false}};
  for (const auto &k : cases) {
    std::filesystem::last_write_time(cached, std::filesystem::file_time_type::clock::now() - k.age);
    Frame f = send(w.a, c.vlad, "to what is known");
    EXPECT_EQ(f.ok(), k.sealed) << k.age.count() << " h: " << f.text();
    if (!k.sealed) {
      EXPECT_NE(f.text().find("older than 7 days"), std::string::npos) << f.text();
    }
  }
}

TEST(NetCore, PreviousEncryptionKeyStillOpensAfterRotation) {
  World &w = world();
  // A knows B's current keys.
  ASSERT_TRUE(resolve(w.a, w.b.vlad).second);
  WireWriter pw;
  pw.text(w.b.folder);
  pw.bytes(w.b.primary);
  Frame prepared = call(46, pw);
  ASSERT_TRUE(prepared.ok()) << prepared.text();
  auto r = prepared.reader();
  Bytes entry = r.bytes();
  uint64_t seq = r.u64();
  Bytes newPrimary = r.bytes();
  Bytes newEncrypt = r.bytes();
  WireWriter cw;
  cw.text(w.b.folder);
  cw.bytes(entry);
  cw.u64(seq);
  ASSERT_TRUE(call(4, cw).ok());
  Bytes oldEncrypt = w.b.encrypt;
  w.b.primary = newPrimary;
  w.b.encrypt = newEncrypt;
  ASSERT_TRUE(publish(w.b).ok());

  // A's cache still names the old key, as a sender's would right after a rotation.
  setPrevious(w.b, {oldEncrypt});
  ASSERT_TRUE(send(w.a, w.b.vlad, "sealed to your old key").ok());
  auto got = check(w.b);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, "sealed to your old key");
  EXPECT_TRUE(got[0].verified);

  // Without the previous key the message cannot open: an error text and no body.
  setPrevious(w.b, {});
  ASSERT_TRUE(send(w.a, w.b.vlad, "once more").ok());
  got = check(w.b);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, "");
  EXPECT_FALSE(got[0].error.empty());

  // The rotated identity still sends verified messages with its new primary key.
  ASSERT_TRUE(send(w.b, w.a.vlad, "from my new key").ok());
  auto atA = check(w.a);
  ASSERT_EQ(atA.size(), 1u);
  EXPECT_TRUE(atA[0].verified) << atA[0].error;
}

TEST(NetCore, BadInputsGetClearErrorsInBoundedTime) {
  World &w = world();
  struct Case {
    std::string bootstrap, expect;
  };
  const Case bad[] = {
      {"hello", "malformed bootstrap address"},
      {"/ip4/999.1.1.1/udp/1984", "not an IPv4 address"},
      {"/ip4/127.0.0.1/tcp/1984", "udp"},
      {"/ip4/127.0.0.1/udp/0", "port"},
      {"/ip4/127.0.0.1/udp/70000", "port"},
      {"/dns4/bad_name!/udp/5", "not a host name"},
      {"/ip6/127.0.0.1/udp/5", "not an IPv6 address"},
      {"/ip4/127.0.0.1/udp/5/p2p/", "peer id"},
  };
  for (const auto &c : bad) {
    auto t0 = std::chrono::steady_clock::now();
    Frame f = connect(w.a.folder, c.bootstrap);
    EXPECT_EQ(f.action, 1) << c.bootstrap;
    EXPECT_NE(f.text().find(c.expect), std::string::npos) << c.bootstrap << ": " << f.text();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  }
  // A list with a malformed entry still connects through the good one, in any separator form.
  Frame mixed = connect(w.a.folder, "  hello ;" + w.boot + ",\t/ip4/127.0.0.1/udp/1/quic-v1/p2p/12D3KooW ");
  EXPECT_TRUE(mixed.ok()) << mixed.text();

  auto badCall = [&](int32_t fn, const WireWriter &args, const std::string &expect) {
    Frame f = call(fn, args);
    EXPECT_EQ(f.action, 1) << fn;
    EXPECT_NE(f.text().find(expect), std::string::npos) << fn << ": " << f.text();
  };
  {
    WireWriter a;
    a.text(w.a.folder);
    a.text("not-hex!");
    badCall(37, a, "is not a VLAD");
  }
  {
    Frame f = send(w.a, w.b.vlad, std::string(70 * 1024, 'x'));
    EXPECT_NE(f.text().find("too large"), std::string::npos) << f.text();
    Frame g = send(w.a, w.b.vlad, "with a stranger's key", &w.b.primary);
    EXPECT_EQ(g.action, 1);
  }
  {
    WireWriter a;
    a.text(w.b.folder);
    a.bytes(w.b.primary);
    a.bytes(Bytes(5, 1));
    badCall(27, a, "32 bytes");
  }
  {
    WireWriter a;
    a.text(w.b.folder);
    a.length(1);
    a.bytes(Bytes(31, 1));
    badCall(30, a, "32 bytes");
  }
  {
    WireWriter a;
    a.text(w.a.folder);
    a.text(w.b.vlad + "00");
    badCall(50, a, "resolved");
  }
  {
    WireWriter a;
    a.text(w.a.folder);
    a.bytes(w.b.primary);
    badCall(41, a, "");
  }
  {
    WireWriter a;
    a.text("12x");
    badCall(38, a, "port number");
    WireWriter b;
    b.text("abc");
    EXPECT_EQ(call(33, b).action, 3);
  }
  {
    Frame f = startPeer(w.a.folder, 0, {});
    EXPECT_EQ(f.action, 1);
    EXPECT_NE(f.text().find("another identity"), std::string::npos) << f.text();
  }
  // Nobody answers on this port: the connect gives up after about five seconds.
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
  socklen_t len = sizeof(addr);
  getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len);
  auto t0 = std::chrono::steady_clock::now();
  Frame silent = connect(w.a.folder, "/ip4/127.0.0.1/udp/" + std::to_string(ntohs(addr.sin_port)));
  auto took = std::chrono::steady_clock::now() - t0;
  close(s);
  EXPECT_EQ(silent.action, 1);
  EXPECT_NE(silent.text().find("no bootstrap peer answered"), std::string::npos) << silent.text();
  EXPECT_LT(took, 7s);
  WireWriter none;
  Frame notConnected = call(34, none);
  EXPECT_EQ(notConnected.action, 1);
  EXPECT_NE(notConnected.text().find("not connected"), std::string::npos);
}

TEST(NetCore, PeersAndActivityOfTheConnection) {
  World &w = world();
  int64_t sink = CoreHarness::instance().openPort();
  WireWriter s;
  s.text(std::to_string(sink));
  CoreHarness::instance().dispatch(33, sink, s.data());
  ASSERT_TRUE(CoreHarness::instance().next(sink, 5s)->ok());
  WireWriter none;
  ASSERT_TRUE(call(36, none).ok());
  Frame peers = call(34, none);
  ASSERT_TRUE(peers.ok()) << peers.text();
  auto r = peers.reader();
  size_t n = r.count();
  bool sawBootstrap = false;
  for (size_t i = 0; i < n; ++i) {
    std::string id = r.text(), address = r.text();
    bool bootstrap = r.flag(), inDht = r.flag();
    uint32_t conns = r.u32();
    r.u64();
    r.u64();
    r.u64();
    std::string health = r.text();
    if (bootstrap && address == w.boot) {
      sawBootstrap = true;
      EXPECT_TRUE(inDht);
      EXPECT_EQ(conns, 1u);
      EXPECT_EQ(health, "healthy");
    }
  }
  EXPECT_TRUE(sawBootstrap);
  bool dialed = false;
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       !dialed && std::chrono::steady_clock::now() < deadline;) {
    auto f = CoreHarness::instance().next(sink, 200ms);
    if (f && f->ok())
      dialed = f->reader().text() == "dial";
  }
  EXPECT_TRUE(dialed) << "a redial shows in the activity feed";
}

TEST(NetCore, FullPeerInfoEventsAcrossStopAndStart) {
  World &w = world();
  int64_t sink = CoreHarness::instance().openPort();
  WireWriter s;
  s.text(std::to_string(sink));
  CoreHarness::instance().dispatch(38, sink, s.data());
  ASSERT_TRUE(CoreHarness::instance().next(sink, 5s)->ok());

  WireWriter none;
  Info running = readInfo(call(40, none));
  EXPECT_TRUE(running.running);
  EXPECT_GT(running.port, 0);
  EXPECT_EQ(running.peerId.size(), 40u);
  EXPECT_TRUE(running.mode == "Connected" || running.mode == "LocalOnly") << running.mode;

  ASSERT_TRUE(call(43, none).ok());
  Info stopped = readInfo(call(40, none));
  EXPECT_FALSE(stopped.running);
  EXPECT_EQ(stopped.mode, "Stopped");

  auto kinds = [&](int want) {
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < deadline;) {
      auto f = CoreHarness::instance().next(sink, 200ms);
      if (!f)
        continue;
      if (f->action != 0)
        return false;
      if (f->reader().i32() == want)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(kinds(15)) << "stopped";
  // The stream stays open across the restart. Started as its own bootstrap peer (the
  // application's default), the node does not wait for itself: it is alone, "LocalOnly".
  int probe = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
  socklen_t len = sizeof(addr);
  getsockname(probe, reinterpret_cast<sockaddr *>(&addr), &len);
  uint16_t port = ntohs(addr.sin_port);
  close(probe);
  Frame again = startPeer(w.b.folder, port, {"/ip4/127.0.0.1/udp/" + std::to_string(port)});
  ASSERT_TRUE(again.ok()) << again.text();
  EXPECT_EQ(readInfo(again).port, port);
  EXPECT_EQ(readInfo(again).mode, "LocalOnly");
  EXPECT_TRUE(kinds(1)) << "modeChanged";
  w.boot = "/ip4/127.0.0.1/udp/" + std::to_string(port);
}
