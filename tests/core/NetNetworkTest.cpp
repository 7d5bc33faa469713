// A real network on loopback: the headless peer and installations in processes of their own
// (the test driver), each with its own light connection.
#include "NetTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <system_error>

using namespace nettest;

namespace {

const std::string kGroupType = "application/vnd.tallowmark.group+json";

struct Identity {
  std::string folder, vlad, logId;
};

Identity generate(Proc &p, const std::string &folder) {
  json r = p.ok("generate " + folder);
  return {folder, r["vlad"], r["logId"]};
}

// Two installations, a and b, on the network of boot: a new identity each in dir/a and dir/b,
// both connected, then both published or only a's.
struct Pair {
  std::unique_ptr<Proc> a, b;
  Identity ia, ib;
};

enum class Publish { both, onlyA };

Pair connectedPair(const std::string &dir, const std::string &boot, Publish publish = Publish::both,
                   const std::string &bName = "b") {
  Pair p{driver(dir, "a"), driver(dir, bName), {}, {}};
  p.ia = generate(*p.a, dir + "/a");
  p.ib = generate(*p.b, dir + "/b");
  p.a->ok("connect " + p.ia.folder + " " + boot);
  p.b->ok("connect " + p.ib.folder + " " + boot);
  p.a->ok("publish " + p.ia.folder);
  if (publish == Publish::both)
    p.b->ok("publish " + p.ib.folder);
  return p;
}

} // namespace

TEST(NetNetwork, PublishResolveAndMessagesDrainedExactlyOnce) {
  TempDir tmp("net-three");
  const std::string &dir = tmp.str();
  HeadlessPeer peer(dir);
  std::string boot = peer.address();
  auto a = driver(dir, "a");
  auto b = driver(dir, "b");
  Identity ia = generate(*a, dir + "/a");
  Identity ib = generate(*b, dir + "/b");
  Identity unpublished = generate(*b, dir + "/c");

  // Not connected yet: a drain says so instead of answering nothing.
  json early = b->cmd("check " + ib.folder);
  EXPECT_FALSE(early["ok"]);
  EXPECT_NE(early["error"].get<std::string>().find("not connected"), std::string::npos);

  a->ok("connect " + ia.folder + " " + boot);
  b->ok("connect " + ib.folder + " " + boot);
  a->ok("publish " + ia.folder);
  b->ok("publish " + ib.folder);

  json found = b->ok("resolve " + ib.folder + " " + ia.vlad);
  EXPECT_TRUE(found["found"]);
  EXPECT_TRUE(found["verified"]);
  json missing = b->ok("resolve " + ib.folder + " " + unpublished.vlad);
  EXPECT_FALSE(missing["found"]);

  a->ok("send " + ia.folder + " " + ib.vlad + " hello B, this is A");
  json got = b->ok("check " + ib.folder);
  ASSERT_EQ(got.size(), 1u) << got.dump();
  EXPECT_EQ(got[0]["sender"], ia.vlad);
  EXPECT_EQ(got[0]["body"], "hello B, this is A");
  EXPECT_EQ(got[0]["verified"], true);
  EXPECT_EQ(got[0]["error"], "");
  EXPECT_NE(got[0]["contentType"], kGroupType);
  EXPECT_FALSE(got[0]["contentType"].get<std::string>().empty());
  EXPECT_TRUE(b->ok("check " + ib.folder).empty());

  // A group record keeps its content type; a body of a full history chunk fits.
  std::string chunk(24576, 'h');
  a->ok("sealed " + ia.folder + " " + ib.vlad + " " + kGroupType + " {\"g\":\"1\"}");
  a->ok("sealed " + ia.folder + " " + ib.vlad + " " + kGroupType + " " + chunk);
  got = b->ok("check " + ib.folder);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["contentType"], kGroupType);
  EXPECT_EQ(got[0]["body"], "{\"g\":\"1\"}");
  EXPECT_EQ(got[1]["body"], chunk);

  // Too large for one value: refused with a clear text, and nothing arrives.
  json big = a->cmd("send " + ia.folder + " " + ib.vlad + " " + std::string(70000, 'x'));
  EXPECT_FALSE(big["ok"]);
  EXPECT_NE(big["error"].get<std::string>().find("too large"), std::string::npos);
  EXPECT_TRUE(b->ok("check " + ib.folder).empty());

  // A recipient nobody published is an error for the sender, within the lookup time.
  auto t0 = std::chrono::steady_clock::now();
  json lost = a->cmd("send " + ia.folder + " " + unpublished.vlad + " anyone?");
  EXPECT_FALSE(lost["ok"]);
  EXPECT_NE(lost["error"].get<std::string>().find("not found"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 7s);

  // Both installations shut their connections down cleanly.
  EXPECT_EQ(a->finish(), 0);
  EXPECT_EQ(b->finish(), 0);
}

// The record of a rotated identity, published again under its fixed id, replaces the one the
// storing nodes hold: once the publisher is gone, they still answer with the longer log.
TEST(NetNetwork, RotatedIdentityPublishedAgainReplacesTheStoredRecord) {
  TempDir tmp("net-rotate");
  const std::string &dir = tmp.str();
  HeadlessPeer peer(dir);
  Pair p = connectedPair(dir, peer.address(), Publish::onlyA);
  EXPECT_EQ(p.b->ok("resolve " + p.ib.folder + " " + p.ia.vlad)["headSeq"], 0);

  EXPECT_EQ(p.a->ok("rotate " + p.ia.folder)["headSeq"], 1);
  p.a->ok("publish " + p.ia.folder);
  EXPECT_EQ(p.a->finish(), 0);
  json r = p.b->ok("resolve " + p.ib.folder + " " + p.ia.vlad);
  EXPECT_TRUE(r["verified"]);
  EXPECT_EQ(r["headSeq"], 1);
}

TEST(NetNetwork, OfflineRecipientDrainsLaterOnceAcrossRestarts) {
  TempDir tmp("net-offline");
  const std::string &dir = tmp.str();
  HeadlessPeer peer(dir);
  std::string boot = peer.address();
  Identity ib;
  {
    auto b = driver(dir, "b1");
    ib = generate(*b, dir + "/b");
    b->ok("connect " + ib.folder + " " + boot);
    b->ok("publish " + ib.folder);
  } // B goes offline; its record stays in the network.
  auto a = driver(dir, "a");
  Identity ia = generate(*a, dir + "/a");
  a->ok("connect " + ia.folder + " " + boot);
  a->ok("publish " + ia.folder);
  a->ok("send " + ia.folder + " " + ib.vlad + " while you were away");
  {
    auto b = driver(dir, "b2");
    b->ok("connect " + ib.folder + " " + boot);
    json got = b->ok("check " + ib.folder);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["body"], "while you were away");
    EXPECT_EQ(got[0]["verified"], true);
    EXPECT_TRUE(b->ok("check " + ib.folder).empty());
  }
  auto b = driver(dir, "b3");
  b->ok("connect " + ib.folder + " " + boot);
  EXPECT_TRUE(b->ok("check " + ib.folder).empty()) << "a restart must not hand the message out again";
}

TEST(NetNetwork, FullPeerInRecipientProcessReportsAndHandsOverStoredMessages) {
  TempDir tmp("net-fullpeer");
  const std::string &dir = tmp.str();
  HeadlessPeer peer(dir);
  std::string boot = peer.address();
  auto [a, b, ia, ib] = connectedPair(dir, boot);
  json info = b->ok("peerstart " + ib.folder + " " + boot);
  EXPECT_TRUE(info["running"]);
  EXPECT_GT(info["listenPort"].get<int>(), 0);

  a->ok("send " + ia.folder + " " + ib.vlad + " straight to your peer");
  b->ok("waitstored " + ib.logId + " 5000");
  json got = b->ok("direct " + ib.folder);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["sender"], ia.vlad);
  EXPECT_EQ(got[0]["body"], "straight to your peer");
  EXPECT_EQ(got[0]["verified"], true);
  // Handed out once across both drains.
  EXPECT_TRUE(b->ok("check " + ib.folder).empty());
  EXPECT_TRUE(b->ok("direct " + ib.folder).empty());

  // Later ones are opened ahead from A's own copy, with the keys of the drains before: each is
  // still handed out once, whole and checked, by the drain that takes the stored copy.
  for (const std::string body : {"opened ahead", "and again", "once more"}) {
    a->ok("send " + ia.folder + " " + ib.vlad + " " + body);
    b->ok("waitstored " + ib.logId + " 5000");
    json next = b->ok("direct " + ib.folder);
    ASSERT_EQ(next.size(), 1u) << body;
    EXPECT_EQ(next[0]["sender"], ia.vlad) << body;
    EXPECT_EQ(next[0]["body"], body);
    EXPECT_EQ(next[0]["verified"], true) << body;
    EXPECT_TRUE(b->ok("direct " + ib.folder).empty()) << body;
    EXPECT_TRUE(b->ok("check " + ib.folder).empty()) << body;
  }

  // B's full peer announced itself for B's identity; A is not one.
  json fulls = a->ok("fullpeers " + ib.vlad + " " + ia.vlad);
  ASSERT_EQ(fulls.size(), 1u);
  EXPECT_EQ(fulls[0], ib.vlad);
  // A light connection and a full peer in one process stop and join on shutdown.
  EXPECT_EQ(b->finish(), 0);
}

TEST(NetNetwork, BootstrapOverIpv6Loopback) {
  TempDir tmp("net-ip6");
  const std::string &dir = tmp.str();
  HeadlessPeer peer(dir, 60, "0", "::1");
  uint16_t port = 0;
  try {
    port = peer.waitPort(5s);
  } catch (const std::exception &) {
    GTEST_SKIP() << "no IPv6 loopback on this machine";
  }
  std::string boot = "/ip6/::1/udp/" + std::to_string(port);
  auto [a, b, ia, ib] = connectedPair(dir, boot, Publish::onlyA);
  json r = b->ok("resolve " + ib.folder + " " + ia.vlad);
  EXPECT_TRUE(r["found"]);
  EXPECT_TRUE(r["verified"]);
}

TEST(NetNetwork, CallsStillAnswerInBoundedTimeWhenTheBootstrapPeerVanishes) {
  TempDir tmp("net-vanish");
  const std::string &dir = tmp.str();
  auto peer = std::make_unique<HeadlessPeer>(dir);
  std::string boot = peer->address();
  auto [a, b, ia, ib] = connectedPair(dir, boot);
  peer->proc().signal(SIGKILL);
  peer.reset();
  for (const std::string &line :
       {"resolve " + ia.folder + " " + ib.vlad, "send " + ia.folder + " " + ib.vlad + " still there?",
        "check " + ib.folder}) {
    auto t0 = std::chrono::steady_clock::now();
    json r = (line.rfind("check", 0) == 0 ? *b : *a).cmd(line);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s) << line;
    EXPECT_TRUE(r["ok"] || !r["error"].get<std::string>().empty()) << line << ": " << r.dump();
  }
}

TEST(NetNetwork, AFullPeerInAFolderWithoutAnIdentityServesOthers) {
  // A fresh installation's full peer runs before its first identity exists.
  TempDir tmp("net-noidentity");
  const std::string &dir = tmp.str();
  std::filesystem::create_directories(dir + "/default");
  HeadlessPeer peer(dir, 60, "0", "127.0.0.1", dir + "/default");
  std::string boot = peer.address();
  auto [a, b, ia, ib] = connectedPair(dir, boot, Publish::onlyA);
  json found = b->ok("resolve " + ib.folder + " " + ia.vlad);
  EXPECT_TRUE(found["found"]);
  EXPECT_TRUE(found["verified"]);
}

TEST(NetNetwork, HeadlessPeerRefusesAPortInUseAndStopsOnSigterm) {
  TempDir tmp("net-headless");
  const std::string &dir = tmp.str();
  HeadlessPeer first(dir);
  uint16_t port = first.waitPort();
  {
    TempDir tmp2("net-headless2");
    const std::string &dir2 = tmp2.str();
    HeadlessPeer second(dir2, 60, std::to_string(port));
    int status = second.proc().finish(10s);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::ifstream log(dir2 + "/peer.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("could not start"), std::string::npos) << text;
  }
  first.proc().signal(SIGTERM);
  int status = first.proc().finish(10s);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Every message a recipient has received, by body.
using Received = std::map<std::string, int>;

void drainInto(Proc &b, const Identity &ib, Received &received) {
  for (const auto &m : b.ok("check " + ib.folder, 60s))
    ++received[m["body"].get<std::string>()];
}

// Puts the sender's waiting sends again, all of them each round, until none is left or the
// rounds are over; the bodies that settled go to sent or notSent (and why to whyNotSent).
void retryUntilSettled(Proc &a, const Identity &ia, std::map<std::string, std::string> &pending,
                       std::set<std::string> &sent, std::set<std::string> &notSent,
                       std::map<std::string, std::string> *whyNotSent = nullptr) {
  // A refusal is confirmed by an attempt at least a retry's 5 s after the first: the rounds
  // after the first few are a second apart.
  for (int round = 0; round < 20 && !pending.empty(); ++round) {
    if (round >= 3)
      std::this_thread::sleep_for(1s);
    for (const auto &u : a.ok("retry " + ia.folder + " all", 60s)) {
      auto it = pending.find(u["itemId"].get<std::string>());
      ASSERT_NE(it, pending.end()) << "an update for a send nobody waits for: " << u.dump();
      (u["delivered"].get<bool>() ? sent : notSent).insert(it->second);
      if (whyNotSent && !u["delivered"].get<bool>())
        (*whyNotSent)[it->second] = u["error"].get<std::string>();
      pending.erase(it);
    }
  }
}

// The storing peer dies in the middle of a run of sends and comes back on the same port while
// the recipient is offline. Sends the network did not confirm wait, also across a restart of the
// sender, and go out with the retries:
// each message ends sent or not sent, the recipient has each sent one exactly once and none of
// the others, so both sides' histories agree.
TEST(NetNetwork, SendsUnderChurnEndSentOnceOrNotSentAndBothSidesAgree) {
  TempDir tmp("net-churn");
  const std::string &dir = tmp.str();
  auto peer = std::make_unique<HeadlessPeer>(dir);
  uint16_t port = peer->waitPort();
  std::string boot = peer->address();
  auto [a, b, ia, ib] = connectedPair(dir, boot, Publish::both, "b1");
  a->ok("resolve " + ia.folder + " " + ib.vlad);

  Received received;
  std::set<std::string> sent, notSent;
  std::map<std::string, std::string> pending; // outbox id -> body
  int waited = 0;
  for (int i = 0; i < 12; ++i) {
    if (i == 4) {
      drainInto(*b, ib, received); // what the first peer holds is taken before it dies
      b->finish();
      peer->proc().signal(SIGKILL);
      peer->proc().finish();
    }
    if (i == 7)
      peer = std::make_unique<HeadlessPeer>(dir, 60, std::to_string(port));
    std::string body = "message " + std::to_string(i);
    json r = a->cmd("send " + ia.folder + " " + ib.vlad + " " + body, 30s);
    if (!r.value("ok", false)) {
      notSent.insert(body);
    } else if (std::string id = r["result"]["pending"]; !id.empty()) {
      pending[id] = body;
      ++waited;
    } else {
      sent.insert(body);
    }
  }
  EXPECT_GT(waited, 0) << "no send waited while the peer was down: the test proves nothing";
  // What waits is kept on disk: a restarted sender puts it again.
  a->finish();
  a = driver(dir, "a2");
  a->ok("connect " + ia.folder + " " + boot);
  retryUntilSettled(*a, ia, pending, sent, notSent);
  EXPECT_TRUE(pending.empty()) << pending.size() << " sends still wait after the peer came back";
  EXPECT_TRUE(sent.count("message 0") && sent.count("message 11"));

  // The recipient comes back with a full peer that listens on its mailbox, as the application
  // runs: both of its drains take each sent message once and no other.
  b = driver(dir, "b2");
  b->ok("connect " + ib.folder + " " + boot);
  b->ok("peerstart " + ib.folder + " " + boot);
  auto drainBoth = [&] {
    drainInto(*b, ib, received);
    for (const auto &m : b->ok("direct " + ib.folder, 60s))
      ++received[m["body"].get<std::string>()];
  };
  for (int round = 0; round < 10 && received.size() < sent.size(); ++round)
    drainBoth();
  drainBoth();
  for (const auto &body : sent)
    EXPECT_EQ(received[body], 1) << body << " was sent";
  for (const auto &body : notSent)
    EXPECT_EQ(received.count(body), 0u) << body << " was not sent but arrived";
  EXPECT_EQ(received.size(), sent.size());
}

// A tick survives its storing node: the only storing peer is killed and restarted empty, often
// right after it confirmed a send, while the sender keeps sending; the recipient drains while
// online for the first half and is away for the second, so for those only the peer ever holds
// them. The sender puts again what no node holds any more: once the recipient is back, every
// message shown as sent arrives exactly once within a minute of the last restart, and none shown
// as not sent arrives.
TEST(NetNetwork, ConfirmedSendsSurviveTheirStoringNodeRestartingEmpty) {
  constexpr int kSends = 120, kKillEvery = 8;
  TempDir tmp("net-keep");
  const std::string &dir = tmp.str();
  auto peer = std::make_unique<HeadlessPeer>(dir, 120);
  uint16_t port = peer->waitPort();
  std::string boot = peer->address();
  auto [a, b, ia, ib] = connectedPair(dir, boot);
  a->ok("resolve " + ia.folder + " " + ib.vlad);

  Received received;
  std::set<std::string> sent, notSent;
  std::map<std::string, std::string> pending, why;
  for (int i = 0; i < kSends; ++i) {
    if (i == kSends / 2) {
      drainInto(*b, ib, received);
      b->finish();
    }
    std::string body = "kept " + std::to_string(i);
    json r = a->cmd("send " + ia.folder + " " + ib.vlad + " " + body, 30s);
    if (!r.value("ok", false)) {
      notSent.insert(body);
      why[body] = r.dump();
    } else if (std::string id = r["result"]["pending"]; !id.empty())
      pending[id] = body;
    else
      sent.insert(body);
    if (i < kSends / 2 && i % 5 == 4)
      drainInto(*b, ib, received);
    if (i % kKillEvery == kKillEvery - 1) {
      peer->proc().signal(SIGKILL);
      peer->proc().finish();
      peer = std::make_unique<HeadlessPeer>(dir, 120, std::to_string(port));
      peer->waitPort();
    }
  }
  const auto lastRestart = std::chrono::steady_clock::now();
  retryUntilSettled(*a, ia, pending, sent, notSent, &why);
  EXPECT_TRUE(pending.empty()) << pending.size() << " sends still wait";

  b = driver(dir, "b2");
  b->ok("connect " + ib.folder + " " + boot);
  auto missing = [&] {
    size_t n = 0;
    for (const auto &body : sent)
      n += received.count(body) == 0;
    return n;
  };
  while (missing() > 0 && std::chrono::steady_clock::now() - lastRestart < 60s) {
    drainInto(*b, ib, received);
    if (missing() > 0)
      std::this_thread::sleep_for(500ms);
  }
  drainInto(*b, ib, received);
  EXPECT_EQ(missing(), 0u) << "of " << sent.size() << " shown as sent";
  for (const auto &[body, n] : received)
    EXPECT_EQ(n, 1) << body;
  for (const auto &body : notSent)
    EXPECT_EQ(received.count(body), 0u) << body << " was not sent (" << why[body] << ") but arrived";
}

// The held sends outlive their sender's process: sent while the recipient is away, the sender
// quits, the only storing peer restarts empty, and the sender, started again, puts them back.
TEST(NetNetwork, ASenderStartedAgainPutsBackWhatTheStoringNodeLost) {
  TempDir tmp("net-keep-restart");
  const std::string &dir = tmp.str();
  auto peer = std::make_unique<HeadlessPeer>(dir, 120);
  uint16_t port = peer->waitPort();
  std::string boot = peer->address();
  auto [a, b, ia, ib] = connectedPair(dir, boot);
  a->ok("resolve " + ia.folder + " " + ib.vlad);
  b->finish();
  std::set<std::string> sent;
  for (int i = 0; i < 10; ++i) {
    std::string body = "held " + std::to_string(i);
    json r = a->ok("send " + ia.folder + " " + ib.vlad + " " + body, 30s);
    ASSERT_EQ(r["pending"], "") << body << " did not end sent";
    sent.insert(body);
  }
  // The keeper writes what it holds within its next pass.
  auto written = [&] {
    std::error_code ec;
    size_t n = 0;
    for (std::filesystem::directory_iterator it(ia.folder + "/net/held", ec), end; !ec && it != end;
         it.increment(ec))
      ++n;
    return n;
  };
  for (int i = 0; i < 100 && written() < sent.size(); ++i)
    std::this_thread::sleep_for(50ms);
  ASSERT_EQ(written(), sent.size());
  a->finish();
  // One more, as old as the mailbox lifetime: dropped, file and all, never put again.
  const std::string expired = ia.folder + "/net/held/" + std::string(32, 'e');
  {
    const std::string heldDir = ia.folder + "/net/held";
    std::ifstream in(std::filesystem::directory_iterator(heldDir)->path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // u8 version, text recipient (int32 length and bytes), u64 value id, u64 first tried (ms).
    uint32_t len = 0;
    std::memcpy(&len, bytes.data() + 1, 4);
    const size_t firstTried = 1 + 4 + len + 8;
    const uint64_t eightDaysAgo = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(
            (std::chrono::system_clock::now() - std::chrono::hours(24 * 8)).time_since_epoch())
            .count());
    std::memcpy(bytes.data() + firstTried, &eightDaysAgo, 8);
    std::ofstream(expired, std::ios::binary) << bytes;
  }
  peer->proc().signal(SIGKILL);
  peer->proc().finish();
  peer = std::make_unique<HeadlessPeer>(dir, 120, std::to_string(port));
  peer->waitPort();

  a = driver(dir, "a2");
  a->ok("connect " + ia.folder + " " + boot);
  a->ok("retry " + ia.folder + " all");
  b = driver(dir, "b2");
  b->ok("connect " + ib.folder + " " + boot);
  Received received;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (received.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
    drainInto(*b, ib, received);
    if (received.size() < sent.size())
      std::this_thread::sleep_for(500ms);
  }
  drainInto(*b, ib, received);
  for (const auto &body : sent)
    EXPECT_EQ(received[body], 1) << body;
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_FALSE(std::filesystem::exists(expired)) << "a held send past the mailbox lifetime is dropped";
}

// A burst to an offline recipient past the storing peer's mailbox quota (lowered for the test):
// the peer keeps what fits, each send past it waits for one retry that confirms the refusal and
// then ends not sent, and the
// recipient's drain takes every sent message once, however large the backlog. Then the storing
// peer comes back with room in its quota and the recipient with a full peer of its own that
// listens on its mailbox, while the refused sender still runs: no refused message reaches the
// recipient by either drain, and the next ones sent do.
TEST(NetNetwork, BurstPastTheMailboxQuotaIsSentOnceOrRefused) {
  constexpr int kQuota = 1500, kBurst = 2000;
  TempDir tmp("net-burst");
  const std::string &dir = tmp.str();
  ::setenv("AMBREL_CORE_MAILBOX_ITEMS", std::to_string(kQuota).c_str(), 1);
  auto peer = std::make_unique<HeadlessPeer>(dir, 180);
  uint16_t port = peer->waitPort();
  std::string boot = peer->address();
  ::unsetenv("AMBREL_CORE_MAILBOX_ITEMS");
  Identity ib;
  {
    auto b = driver(dir, "b1");
    ib = generate(*b, dir + "/b");
    b->ok("connect " + ib.folder + " " + boot);
    b->ok("publish " + ib.folder);
  }
  auto a = driver(dir, "a");
  Identity ia = generate(*a, dir + "/a");
  a->ok("connect " + ia.folder + " " + boot);
  a->ok("publish " + ia.folder);
  a->ok("resolve " + ia.folder + " " + ib.vlad);

  json burst = a->ok("burst " + ia.folder + " " + ib.vlad + " " + std::to_string(kBurst) + " m", 240s);
  std::set<std::string> sent, notSent;
  std::map<std::string, std::string> pending, why;
  for (const auto &body : burst["sent"])
    sent.insert(body.get<std::string>());
  for (const auto &[body, error] : burst["refused"].items())
    why[body] = error.get<std::string>();
  for (const auto &[id, body] : burst["pending"].items())
    pending[id] = body.get<std::string>();
  retryUntilSettled(*a, ia, pending, sent, notSent, &why);
  EXPECT_TRUE(pending.empty());
  for (const auto &[body, error] : why) {
    notSent.insert(body);
    EXPECT_NE(error.find("refused"), std::string::npos) << body << ": " << error;
  }
  EXPECT_EQ(sent.size(), static_cast<size_t>(kQuota)) << "the peer keeps its quota";
  EXPECT_EQ(sent.size() + notSent.size(), static_cast<size_t>(kBurst));

  auto b = driver(dir, "b2");
  b->ok("connect " + ib.folder + " " + boot);
  Received received;
  for (int round = 0; round < 10 && received.size() < sent.size(); ++round)
    drainInto(*b, ib, received);
  drainInto(*b, ib, received);
  size_t missing = 0, twice = 0, unsent = 0;
  for (const auto &body : sent) {
    missing += received.count(body) == 0;
    twice += received.count(body) && received[body] > 1;
  }
  for (const auto &body : notSent)
    unsent += received.count(body);
  EXPECT_EQ(missing, 0u);
  EXPECT_EQ(twice, 0u);
  EXPECT_EQ(unsent, 0u) << "messages shown as not sent arrived";

  b->finish();
  peer.reset();
  peer = std::make_unique<HeadlessPeer>(dir, 120, std::to_string(port));
  b = driver(dir, "b3");
  b->ok("connect " + ib.folder + " " + boot);
  b->ok("peerstart " + ib.folder + " " + boot);
  a->ok("redial");
  for (const std::string body : {"after the restart", "and once more"}) {
    json r = a->ok("send " + ia.folder + " " + ib.vlad + " " + body, 30s);
    if (std::string id = r["pending"]; !id.empty()) {
      std::map<std::string, std::string> waiting{{id, body}};
      retryUntilSettled(*a, ia, waiting, sent, notSent);
    } else {
      sent.insert(body);
    }
    ASSERT_TRUE(sent.count(body)) << body;
    for (int round = 0; round < 10 && !received.count(body); ++round) {
      b->cmd("waitstored " + ib.logId + " 5000", 10s);
      for (const auto &m : b->ok("direct " + ib.folder, 60s))
        ++received[m["body"].get<std::string>()];
      drainInto(*b, ib, received);
    }
    EXPECT_EQ(received[body], 1) << body;
  }
  unsent = 0;
  for (const auto &body : notSent)
    unsent += received.count(body);
  EXPECT_EQ(unsent, 0u) << "messages shown as not sent arrived once the storing peers came back";
}

// Online means connected now: a published identity alone is not presence, an announced one is
// renewed while its owner runs, and it is gone within the lifetime after the owner is killed.
TEST(NetNetwork, PresenceIsRenewedWhileConnectedAndGoneSoonAfterTheOwner) {
  setenv("AMBREL_CORE_PRESENCE_SECONDS", "6", 1);
  TempDir tmp("net-presence");
  const std::string &dir = tmp.str();
  HeadlessPeer peer(dir);
  std::string boot = peer.address();
  auto [a, b, ia, ib] = connectedPair(dir, boot);

  EXPECT_FALSE(b->ok("presence " + ib.folder + " " + ia.vlad)["online"]) << "published is not online";
  // Only for the folder the connection is for.
  json other = a->cmd("announce " + ib.folder);
  EXPECT_FALSE(other["ok"]);

  a->ok("announce " + ia.folder);
  json seen = b->ok("presence " + ib.folder + " " + ia.vlad);
  EXPECT_TRUE(seen["online"]);
  EXPECT_GT(seen["lastSeenMs"].get<uint64_t>(), 0u);
  // Past one lifetime it is still there: the owner re-signs it.
  std::this_thread::sleep_for(8s);
  EXPECT_TRUE(b->ok("presence " + ib.folder + " " + ia.vlad)["online"]);

  a->signal(SIGKILL);
  a->finish(1s);
  const auto killed = std::chrono::steady_clock::now();
  bool online = true;
  while (online && std::chrono::steady_clock::now() - killed < 15s) {
    online = b->ok("presence " + ib.folder + " " + ia.vlad)["online"];
    if (online)
      std::this_thread::sleep_for(500ms);
  }
  EXPECT_FALSE(online);
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 10s) << "gone within the lifetime and one check";
  // The identity record itself is still found: only presence went.
  EXPECT_TRUE(b->ok("resolve " + ib.folder + " " + ia.vlad)["found"]);
  EXPECT_EQ(b->finish(), 0);
  unsetenv("AMBREL_CORE_PRESENCE_SECONDS");
}
