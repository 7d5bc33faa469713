// The bindings against the scripted test core (loaded through AMBREL_CORE_DIR): every
// operation's wire order and result decoder, error decoders, streams and initialisation.
#include "TestCoreClient.h"
#include "Waits.h"

#include "ambrel/Ambrel.h"
#include "ambrel/bindings/Codec.h"
#include "ambrel/bindings/CoreLib.h"
#include "ambrel/bindings/Operations.h"
#include "ambrel/keys/SecureKeyStore.h"

#include "BuildPaths.h"
#include "bridge/ReplyPorts.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace ambrel;
using codec::encodeToBytes;

namespace {

// The scripted core libraries live below this directory, one folder for each variant: "ok" for
// normal runs, "badhash" and "noshutdown" for the two loading failures.
const QString kRoot = testpaths::path(TESTCORE_ROOT);

using testsupport::runUntil;

// The first byte of a frame is its action, and 0 means success. With no payload the frame is that
// single zero byte, which is the whole reply of a void operation. The count-and-character
// constructor is needed to keep the zero byte.
QByteArray ok(const QByteArray &payload = {}) {
  return QByteArray(1, '\0') + payload;
}
// Action 1 carries the message as an encoded string. Whether a call turns it into CoreError or
// ProtocolError depends on the function's error decoder.
QByteArray errorFrame(const QString &text) {
  return QByteArray(1, '\1') + encodeToBytes(text);
}
// Action 3 has the same layout as an error frame but surfaces as FaultError, on calls and on
// streams alike.
QByteArray faultFrame(const QString &text) {
  return QByteArray(1, '\3') + encodeToBytes(text);
}
// Action 2 has no payload. It ends a stream normally, while a one-shot call that receives it fails
// with ProtocolError.
const QByteArray kClosed(1, '\2');

class Bridge : public ::testing::Test {
protected:
  // CoreLib and Ambrel are process-wide, and the scripted core is shared too, so each test has to
  // start by clearing all three. Call counts such as calls(33) == 1 rely on this.
  void SetUp() override {
    CoreLib::instance().resetForTesting();
    Ambrel::resetForTesting();
    core().reset();
  }
  // One client is built on first use and kept for the whole run. It opens the "ok" library, the
  // same one the bindings are expected to load, so frames queued here answer the calls they make.
  static const testcore::Client &core() {
    static testcore::Client c(kRoot + "/ok/libambrel_core.so");
    return c;
  }
  // Starts CoreLib directly instead of through Ambrel::init, which leaves Ambrel's own state
  // uninitialised. A loading failure comes out of waitFor as an exception.
  static void init() { testsupport::waitFor(CoreLib::instance().init()); }
};

// ---- operations: wire order, result decoding, error decoders ---------------------------------

struct OpCase {
  const char *name;
  // The core's function number. Replies are queued under it and the written arguments are read
  // back by it.
  int id;
  // The exact bytes the binding must hand to the core, including any argument it adds by itself.
  QByteArray expectedArgs;
  QByteArray reply;
  // Starts a fresh call each time it is invoked and yields whether the result equals the sample.
  // The coroutine reads its captures from this stored closure, so the case must stay alive until
  // the task has finished.
  std::function<QCoro::Task<bool>()> run;
};

// The sample serves twice: encoded, it becomes the success reply, and afterwards it is compared
// with what the binding decoded. R is deduced from the sample, so it must match the operation's
// result type and support ==.
template <typename R, typename F> OpCase op(const char *name, int id, QByteArray args, R sample, F call) {
  return {name, id, std::move(args), ok(encodeToBytes(sample)), [call, sample]() -> QCoro::Task<bool> {
            R result = co_await call();
            co_return result == sample;
          }};
}

// There is no result to compare, so completing without an exception counts as success and the task
// yields true. The reply is the bare success byte.
template <typename F> OpCase opVoid(const char *name, int id, QByteArray args, F call) {
  return {name, id, std::move(args), ok(), [call]() -> QCoro::Task<bool> {
            co_await call();
            co_return true;
          }};
}

// Builds the table that both the success test and the error test walk. The inputs are chosen so
// that swapped, shortened or wrongly sized arguments change the expected bytes.
std::vector<OpCase> operations() {
  const QString F = "/identities/a";
  // T1 has four characters but five bytes in UTF-8, so a length counted in characters would differ
  // from one counted in bytes.
  const QString T1 = "t\xc3\xa9xt", T2 = "two";
  // B1 needs its explicit length: it starts with a zero byte, and a plain C string would end there
  // and give an empty array.
  const QByteArray B1("\x00\x01", 2), B2("k2"), B3("k3");
  // A negative time shows that the value travels as a signed number.
  const qint64 now = -5;
  const ParsedOffer offer{"pid", "sp", "ep", "Firefox", "https://relay", 7};
  // Fields left unset keep their defaults, so the round trip covers filled and default members
  // together.
  OpenedRequest req;
  req.kind = "save";
  req.requestId = "rid";
  req.codes = {"11", "22"};
  req.username = QString("u");
  req.extraFlag3 = true;
  // Absent and present optionals are mixed, so each kind has to be written in its proper place.
  const FillDecision decision{"ok", std::nullopt, QString("u"), QString("p"), std::nullopt, false};
  PeerNodeInfo info;
  info.running = true;
  info.listenPort = 4001;
  info.externalAddrs = {"/ip4/1.2.3.4"};
  // Encodes its arguments one after another; the order in which a case lists them is therefore the
  // wire order it demands.
  const auto E = [](const auto &...v) { return encodeToBytes(v...); };
  // The calls capture by value because they run after this function has returned and its locals
  // are gone. Values such as ~quint64(0), which is 2^64 - 1, and 0x8000000000000000 lie above the
  // signed range and would show a conversion to qint64. The peerNodeStart and sealedSend cases
  // expect bytes the caller never passes: the binding supplies the listen address and a false
  // flag, or the content type.
  return {
      op("commitKeyRotation", 4, E(F, B1, ~quint64(0)), PlogInfo{"v", "x", 1},
         [=] { return identity::commitKeyRotation(F, B1, ~quint64(0)); }),
      op("fillAeadOpen", 7, E(B1, B2), B3, [=] { return fill::fillAeadOpen(B1, B2); }),
      op("fillAeadSeal", 8, E(B1, B2), B3, [=] { return fill::fillAeadSeal(B1, B2); }),
      op("fillEnvelopeHeader", 11, E(T1), EnvelopeHeaderInfo{"ct", "r", "s", "g", "q", -1, 99},
         [=] { return fill::fillEnvelopeHeader(T1); }),
      op("fillIdentityKeys", 12, E(F, B1, B2), FillKeys{"x", "i", "s", "e"},
         [=] { return fill::fillIdentityKeys(F, B1, B2); }),
      op("fillOpenOutcome", 13, E(T1, B1, B2, now), OutcomeInfo{"rid", "filled"},
         [=] { return fill::fillOpenOutcome(T1, B1, B2, now); }),
      op("fillOpenRequest", 14, E(T1, B1, B2, now), req,
         [=] { return fill::fillOpenRequest(T1, B1, B2, now); }),
      op("fillPairAccept", 15, E(F, offer, T1, T2, B1, B2, now), PairAccepted{"g", "env", ""},
         [=] { return fill::fillPairAccept(F, offer, T1, T2, B1, B2, now); }),
      op("fillPairingSas", 16, E(offer, B1), QString("12-34"),
         [=] { return fill::fillPairingSas(offer, B1); }),
      op("fillParseOffer", 17, E(T1, now), offer, [=] { return fill::fillParseOffer(T1, now); }),
      op("fillRandomKey", 18, QByteArray(), B3, [=] { return fill::fillRandomKey(); }),
      op("fillRelayAuth", 19, E(T1, T2, now, B1, B2), RelayAuthHeaders{"p", "t", "s"},
         [=] { return fill::fillRelayAuth(T1, T2, now, B1, B2); }),
      op("fillSealResponse", 20, E(req, decision, B1, now), QString("sealed"),
         [=] { return fill::fillSealResponse(req, decision, B1, now); }),
      op("generateIdentity", 21, E(F), GeneratedIdentity{PlogInfo{"v", "", 0}, "", "p", "r", "e"},
         [=] { return identity::generateIdentity(F); }),
      op("identityCurrentKeys", 22, E(F), CurrentKeys{"pub", ""},
         [=] { return identity::identityCurrentKeys(F); }),
      op("identityLogId", 24, E(F), std::optional<QString>("log"),
         [=] { return identity::identityLogId(F); }),
      opVoid("initApp", 26, QByteArray(), [=] { return identity::initApp(); }),
      op("msgCheck", 27, E(F, B1, B2), QList<IncomingMessage>{{"s", "b", "text/plain", true, ""}},
         [=] { return msg::msgCheck(F, B1, B2); }),
      op("msgCheckDirect", 28, E(F, B1, B2), QList<IncomingMessage>{},
         [=] { return msg::msgCheckDirect(F, B1, B2); }),
      op("msgSend", 29, E(F, T1, T2, B1), QString("0123456789abcdef0123456789abcdef"),
         [=] { return msg::msgSend(F, T1, T2, B1); }),
      op("msgRetryPending", 57, E(F, true), QList<SendUpdate>{{"i", true, ""}, {"j", false, "refused"}},
         [=] { return msg::msgRetryPending(F, true); }),
      opVoid("msgSetPreviousEncryptKeys (empty list)", 30, E(F, QList<QByteArray>{}),
             [=] { return msg::msgSetPreviousEncryptKeys(F, {}); }),
      op("msgDeliveryReceipt", 51, E(F), QString("r"), [=] { return msg::msgDeliveryReceipt(F); }),
      opVoid("msgConfirmDelivery", 52, E(F, T1), [=] { return msg::msgConfirmDelivery(F, T1); }),
      op("netConnect", 31, E(F, T1), QString("connected"), [=] { return net::netConnect(F, T1); }),
      opVoid("netDisconnect", 32, QByteArray(), [=] { return net::netDisconnect(); }),
      op("netPeers", 34, QByteArray(), QList<PeerInfo>{{"p", "", true, true, 1, 2, 0, 3, "healthy"}},
         [=] { return net::netPeers(); }),
      opVoid("netPublishIdentity", 35, E(F), [=] { return net::netPublishIdentity(F); }),
      opVoid("netRedial", 36, QByteArray(), [=] { return net::netRedial(); }),
      op("netResolve", 37, E(F, T1), ResolveResult{true, 1, 2, "", true, ""},
         [=] { return net::netResolve(F, T1); }),
      op("peerNodeFullPeers", 39, E(QStringList{"a", "b"}), QStringList{"b"},
         [=] {
           return peer_node::peerNodeFullPeers({"a", "b"});
         }),
      op("peerNodeInfo", 40, QByteArray(), info, [=] { return peer_node::peerNodeInfo(); }),
      opVoid("peerNodeSetRecordKey", 41, E(F, B1), [=] { return peer_node::peerNodeSetRecordKey(F, B1); }),
      op("peerNodeStart adds its fixed arguments", 42,
         E(F, QStringLiteral("0.0.0.0"), quint16(4001), QStringList{"/ip4/127.0.0.1"}, false), info,
         [=] { return peer_node::peerNodeStart(F, 4001, {"/ip4/127.0.0.1"}); }),
      opVoid("peerNodeStop", 43, QByteArray(), [=] { return peer_node::peerNodeStop(); }),
      op("plogInfo", 45, E(F), std::optional<PlogInfo>(), [=] { return identity::plogInfo(F); }),
      op("prepareKeyRotation", 46, E(F, B1), PreparedRotation{"entry", 0x8000000000000000ull, "p", "e"},
         [=] { return identity::prepareKeyRotation(F, B1); }),
      op("publicKeyOf", 47, E(B1), B2, [=] { return identity::publicKeyOf(B1); }),
      op("readEntries", 48, E(F),
         QList<PlogEntry>{{0, "c", "/pubkey", "v", false}, {~quint64(0), "", "", "", true}},
         [=] { return identity::readEntries(F); }),
      op("reencodeKeyForStorage", 49, E(T1), B2, [=] { return identity::reencodeKeyForStorage(T1); }),
      op("resolvedKeys", 50, E(F, T1), ResolvedKeys{"a", "b"}, [=] { return msg::resolvedKeys(F, T1); }),
      op("sealedSend adds the content type", 53,
         E(F, T1, QStringLiteral("application/vnd.tallowmark.group+json"), T2, B1), QString(),
         [=] { return msg::sealedSend(F, T1, T2, B1); }),
      op("signChallenge", 54, E(F, T1, B1), SignChallengeResult{"", "v", "sig"},
         [=] { return identity::signChallenge(F, T1, B1); }),
  };
}

// Maps each function number to whether it has an error decoder, taken from the core's function
// table so that the tests keep no second list.
std::map<int, bool> errorDecoders() {
  std::map<int, bool> m;
// The included table expands this macro once per function. Only id and err are used, and a
// non-zero err means a decoder exists. The macro is undefined afterwards so that it does not leak
// into later code.
#define AMBREL_FN(id, module, name, args, result, err) m[id] = (err) != 0;
#include "bridge/CoreFunctions.def"
#undef AMBREL_FN
  return m;
}

TEST_F(Bridge, EveryOperationWritesItsArgumentsInWireOrderAndDecodesItsResult) {
  init();
  // The reply must be queued before the call runs. The expectations are non-fatal, so one bad
  // operation does not hide the ones after it.
  for (const auto &c : operations()) {
    core().pushFrame(c.id, c.reply);
    // Starts false, so a call that throws also fails the result check.
    bool same = false;
    EXPECT_NO_THROW(same = testsupport::waitFor(c.run())) << c.name;
    EXPECT_TRUE(same) << c.name << ": result decoded differently";
    // Hex keeps zero bytes and other unprintable values readable when the comparison fails.
    EXPECT_EQ(core().lastArgs(c.id).toHex(), c.expectedArgs.toHex()) << c.name;
  }
}

// Sends the same error frame to every operation in the table. A function with a decoder must throw
// CoreError with the bare text; one without must throw ProtocolError holding the untouched frame,
// action byte included. For example, initApp takes the second path.
TEST_F(Bridge, ErrorFramesFollowTheFunctionsErrorDecoder) {
  init();
  const auto hasDecoder = errorDecoders();
  for (const auto &c : operations()) {
    const QByteArray frame = errorFrame("the core says no");
    core().pushFrame(c.id, frame);
    try {
      testsupport::waitFor(c.run());
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const CoreError &e) {
      // at() throws for a number missing from the function table, so a case with an unknown id
      // fails instead of passing as "no decoder".
      EXPECT_TRUE(hasDecoder.at(c.id)) << c.name;
      EXPECT_STREQ(e.what(), "the core says no") << c.name;
    } catch (const ProtocolError &e) {
      EXPECT_FALSE(hasDecoder.at(c.id)) << c.name;
      EXPECT_EQ(e.raw(), frame) << c.name;
    }
  }
}

TEST_F(Bridge, ReplyActions) {
  init();
  struct Case {
    const char *name;
    QByteArray frame;
    std::function<void()> check;
  };
  // Function 31 has an error decoder and returns a string, so this one call can reach the success,
  // error and decoding paths.
  auto call = [] { return testsupport::waitFor(net::netConnect("f", "b")); };
  const std::vector<Case> cases = {
      {"0 success", ok(encodeToBytes(QString("hi"))), [&] { EXPECT_EQ(call(), "hi"); }},
      {"1 error", errorFrame("nope"), [&] { EXPECT_THROW(call(), CoreError); }},
      {"2 stream closed on a call", kClosed, [&] { EXPECT_THROW(call(), ProtocolError); }},
      {"3 fault", faultFrame("broken"), [&] { EXPECT_THROW(call(), FaultError); }},
      {"other action", QByteArray(1, '\x09'), [&] { EXPECT_THROW(call(), ProtocolError); }},
      {"empty frame", QByteArray(), [&] { EXPECT_THROW(call(), ProtocolError); }},
      {"truncated result", ok(QByteArray::fromHex("05000000ab")), [&] { EXPECT_THROW(call(), DecodeError); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Each check makes exactly one call and so uses up exactly one frame; queuing more would feed
    // a leftover to the next case.
    core().pushFrame(31, c.frame);
    c.check();
  }
}

// Checks that replies are matched to their own calls while twenty are pending, and that none of
// their ports stays open.
TEST_F(Bridge, CallsMayBeOutstandingTogether) {
  init();
  for (int i = 0; i < 20; ++i)
    core().pushFrame(47, ok(encodeToBytes(QByteArray::number(i))));
  // All the calls are started before the first is awaited; awaiting inside this loop would leave
  // only one outstanding at a time.
  std::vector<QCoro::Task<QByteArray>> tasks;
  for (int i = 0; i < 20; ++i)
    tasks.push_back(identity::publicKeyOf(QByteArray::number(i)));
  // Reply i was queued i-th, so task i must yield the text of i: task 7 gives "7". Tasks can only
  // be moved, hence the move out of the vector.
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(testsupport::waitFor(std::move(tasks[static_cast<size_t>(i)])), QByteArray::number(i));
  EXPECT_EQ(platform::bridge::ReplyPorts::instance().openCount(), 0u)
      << "one-shot ports close after their reply";
}

// ---- streams ------------------------------------------------------------------------------

struct Seen {
  std::vector<QString> items;
  std::exception_ptr error;
  // A count rather than a flag, so a test can ask for exactly one completion.
  int done = 0;
};

// A stream function receives its reply port as decimal text in its sole argument. Decoding that
// gives the number needed to post to the stream directly or to ask whether its port is open.
int64_t streamPortOf(const testcore::Client &core, int id) {
  return codec::decodeAll<QString>(core.lastArgs(id)).toLongLong();
}

// Follows one stream through its life: items arriving before there is a listener, live items, the
// closing frame, and a frame that comes after the end.
TEST_F(Bridge, StreamBuffersItemsUntilListenedAndClosesItsPort) {
  init();
  core().pushFrame(33, ok(encodeToBytes(NetEvent{"a", "1"})));
  core().pushFrame(33, ok(encodeToBytes(NetEvent{"b", "2"})));
  auto stream = net::netEventStream();
  // The arguments can only be read once the core has been called, so the test waits for that call
  // first.
  ASSERT_TRUE(runUntil([&] { return core().calls(33) == 1; }));
  const QByteArray sink = core().lastArgs(33);
  const int64_t port = streamPortOf(core(), 33);
  EXPECT_EQ(sink, encodeToBytes(QString::number(port))) << "the sink is the port as decimal text";
  QCoreApplication::processEvents();
  // Gives both queued items time to arrive while nobody listens; otherwise they might come in
  // after listen() and the buffer would go untested.
  QThread::msleep(50);
  QCoreApplication::processEvents();

  Seen seen;
  stream->listen([&](const NetEvent &e) { seen.items.push_back(e.label); },
                 [&](std::exception_ptr e) { seen.error = e; }, [&] { ++seen.done; });
  ASSERT_TRUE(runUntil([&] { return seen.items.size() == 2; }));
  EXPECT_EQ(seen.items, (std::vector<QString>{"a", "b"}));

  // These go straight to the port, as the core's later events would. The item is posted before the
  // closing frame, so it must be counted by the time done fires.
  core().postLater(port, ok(encodeToBytes(NetEvent{"c", "3"})));
  core().postLater(port, kClosed);
  ASSERT_TRUE(runUntil([&] { return seen.done == 1; }));
  EXPECT_EQ(seen.items.size(), 3u);
  EXPECT_FALSE(seen.error);
  EXPECT_FALSE(platform::bridge::ReplyPorts::instance().isOpen(port));

  // The port is closed by now, so this item must vanish. The pause and the event pass give it a
  // chance to show up wrongly before the count is checked again.
  core().postLater(port, ok(encodeToBytes(NetEvent{"late", ""})));
  QThread::msleep(50);
  QCoreApplication::processEvents();
  EXPECT_EQ(seen.items.size(), 3u);
  // A stream accepts a single listen() in its lifetime, and having ended does not free it for
  // another.
  EXPECT_THROW(stream->listen([](const NetEvent &) {}), StateError) << "one listener";
}

struct StreamEnd {
  const char *name;
  QByteArray frame;
  std::function<void(std::exception_ptr)> check;
};

// Builds a check that the stored exception is an E and, when text is given, that its message
// matches exactly. Without text only the type counts.
template <typename E> std::function<void(std::exception_ptr)> expectError(const char *text = nullptr) {
  return [text](std::exception_ptr p) {
    // Rethrowing a null exception pointer is undefined, so the check has to stop here when no
    // error arrived.
    ASSERT_TRUE(p);
    try {
      // Rethrowing is the way to inspect the type. The handler for E must come before the general
      // one, which would otherwise catch it as well.
      std::rethrow_exception(p);
    } catch (const E &e) {
      if (text) {
        EXPECT_STREQ(e.what(), text);
      }
    } catch (const std::exception &e) {
      ADD_FAILURE() << "other error: " << e.what();
    }
  };
}

// Whatever form the error takes, it ends the stream: the item before it is delivered, the item
// after it is not, and the done callback stays silent.
TEST_F(Bridge, PeerNodeEventsEndOnTheirFirstError) {
  init();
  // The "kind index 16" payload has the same layout as a PeerNodeEvent, a qint32 and three
  // strings, so only the kind value can cause the DecodeError.
  const std::vector<StreamEnd> cases = {
      {"error text", errorFrame("node gone"), expectError<CoreError>("node gone")},
      {"fault", faultFrame("panic"), expectError<FaultError>("panic")},
      {"kind index 16", ok(encodeToBytes(qint32(16), QString(), QString(), QString())),
       expectError<DecodeError>()},
      {"unknown action", QByteArray(1, '\x07'), expectError<ProtocolError>()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    core().pushFrame(38, ok(encodeToBytes(PeerNodeEvent{PeerNodeEventKind::messageStored, "log", "", ""})));
    core().pushFrame(38, c.frame);
    // Queued behind the error to prove that nothing is delivered after it.
    core().pushFrame(38, ok(encodeToBytes(PeerNodeEvent{PeerNodeEventKind::stopped, "", "", ""})));
    auto stream = peer_node::peerNodeEvents();
    std::vector<PeerNodeEvent> items;
    std::exception_ptr error;
    int done = 0;
    stream->listen([&](const PeerNodeEvent &e) { items.push_back(e); },
                   [&](std::exception_ptr e) { error = e; }, [&] { ++done; });
    ASSERT_TRUE(runUntil([&] { return error != nullptr; }));
    // Leaves time for the third frame to be delivered by mistake before the items are counted.
    QThread::msleep(30);
    QCoreApplication::processEvents();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].logId, "log");
    EXPECT_EQ(done, 0);
    c.check(error);
    EXPECT_FALSE(platform::bridge::ReplyPorts::instance().isOpen(streamPortOf(core(), 38)));
  }
}

// ---- initialisation -------------------------------------------------------------------------

TEST_F(Bridge, OperationsBeforeInitialisationThrowAtTheCall) {
  try {
    (void)net::netConnect("f", "b");
    ADD_FAILURE() << "no error at the call";
  } catch (const StateError &e) {
    EXPECT_STREQ(e.what(), kNotInitialisedMessage);
  }
  EXPECT_THROW((void)net::netEventStream(), StateError);
  EXPECT_THROW((void)peer_node::peerNodeEvents(), StateError);
  EXPECT_THROW((void)msg::sealedSend("f", "v", "b", "s"), StateError);
  EXPECT_EQ(core().calls(31), 0);
}

TEST_F(Bridge, InitialisesOnceAndRunsInitAppLast) {
  // Placeholder values, so the checks below can tell that Ambrel::init replaced the key
  // configuration.
  SecureKeyStore::setConfig(SecureKeyConfig{"a", "b", "c", "d"});
  testsupport::waitFor(Ambrel::init());
  EXPECT_TRUE(Ambrel::initialized());
  const SecureKeyConfig keys = SecureKeyStore::config();
  EXPECT_EQ(keys.wrapLabel, "tallowmark.wrap.v1");
  EXPECT_EQ(keys.deviceLabel, "tallowmark.device.v1");
  EXPECT_EQ(keys.wrapAlias, "com.corvelsystems.tallowmark.wrap");
  EXPECT_EQ(keys.deviceAlias, "com.corvelsystems.tallowmark.device");
  EXPECT_EQ(core().calls(26), 1);
  EXPECT_NE(CoreLib::instance().libraryDescription().find("/ok/libambrel_core.so"), std::string::npos);
  // Repeating Ambrel::init after a success returns quietly, whereas repeating CoreLib's own init
  // throws StateError.
  testsupport::waitFor(Ambrel::init());
  EXPECT_EQ(core().calls(26), 1) << "a second Ambrel::init does not touch the library";
  try {
    testsupport::waitFor(CoreLib::instance().init());
    ADD_FAILURE();
  } catch (const StateError &e) {
    EXPECT_STREQ(e.what(), kInitialisedTwiceMessage);
  }
}

// A failing initApp leaves two different states: CoreLib is up and serves operations, while Ambrel
// still reports itself uninitialised. A retry of Ambrel::init then fails because CoreLib refuses a
// second start.
TEST_F(Bridge, FailedInitAppLeavesTheBridgeInitialised) {
  core().pushFrame(26, errorFrame("start-up failed"));
  EXPECT_THROW(testsupport::waitFor(Ambrel::init()), ProtocolError) << "initApp has no error decoder";
  EXPECT_FALSE(Ambrel::initialized());
  EXPECT_TRUE(CoreLib::instance().initialized());
  core().pushFrame(47, ok(encodeToBytes(QByteArray("pub"))));
  EXPECT_EQ(testsupport::waitFor(identity::publicKeyOf("s")), QByteArray("pub")) << "operations work";
  try {
    testsupport::waitFor(Ambrel::init());
    ADD_FAILURE();
  } catch (const StateError &e) {
    EXPECT_STREQ(e.what(), kInitialisedTwiceMessage) << "the repetition fails as a second initialisation";
  }
  EXPECT_FALSE(Ambrel::initialized());
}

TEST_F(Bridge, ContentHashMismatchNamesBothNumbers) {
  platform::bridge::LibrarySearch search;
  search.candidateDir = kRoot + "/badhash";
  // The search must be replaced before init(), since that is when the library is looked up and
  // loaded.
  CoreLib::instance().setLibrarySearchForTesting(search);
  try {
    init();
    ADD_FAILURE();
  } catch (const StateError &e) {
    const std::string text = e.what();
    const auto ours = text.find(std::to_string(CoreLib::contentHash()));
    // The "badhash" library reports the bindings' number plus one. The addition is done unsigned
    // because signed overflow is undefined; the largest value, 2147483647, thus wraps to
    // -2147483648.
    const auto theirs =
        text.find(std::to_string(static_cast<int32_t>(static_cast<uint32_t>(CoreLib::contentHash()) + 1)));
    EXPECT_NE(ours, std::string::npos) << text;
    EXPECT_NE(theirs, std::string::npos) << text;
    EXPECT_LT(ours, theirs) << "the bindings' number first";
    EXPECT_NE(text.find("out of sync"), std::string::npos);
  }
  EXPECT_FALSE(CoreLib::instance().initialized());
}

// The load error must give the missing symbol in quotes as well as the path of the library that
// lacks it, and CoreLib must stay uninitialised.
TEST_F(Bridge, MissingEntryPointNamesItAndHowTheLibraryWasFound) {
  platform::bridge::LibrarySearch search;
  search.candidateDir = kRoot + "/noshutdown";
  CoreLib::instance().setLibrarySearchForTesting(search);
  try {
    init();
    ADD_FAILURE();
  } catch (const LoadError &e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("\"ambrel_shutdown\""), std::string::npos) << text;
    EXPECT_NE(text.find("/noshutdown/libambrel_core.so"), std::string::npos) << text;
  }
  EXPECT_FALSE(CoreLib::instance().initialized());
}

TEST_F(Bridge, ScriptedApiForTests) {
  // Overrides a single operation; the others keep the base behaviour, which fails with FaultError.
  struct Scripted : CoreLibApi {
    QCoro::Task<QString> coreApiNetNetConnect(QString folder, QString bootstrap) override {
      co_return folder + "@" + bootstrap;
    }
  };
  // An installed API takes the place of a loaded library, so operations work here without init().
  CoreLib::instance().installApiForTesting(std::make_shared<Scripted>());
  EXPECT_EQ(testsupport::waitFor(net::netConnect("f", "b")), "f@b");
  EXPECT_THROW(testsupport::waitFor(net::netRedial()), FaultError) << "what is not scripted fails";
  // Resetting also drops the scripted API, so calls are refused again as before initialisation.
  CoreLib::instance().resetForTesting();
  EXPECT_THROW((void)net::netConnect("f", "b"), StateError);
}

} // namespace

namespace {

// Cancelling from inside the item callback must stop later items and suppress both end callbacks,
// yet leave the running callback intact.
TEST(EventStreamTest, CancelFromTheListenerStopsDelivery) {
  auto stream = std::make_shared<EventStream<int>>();
  int released = 0;
  // Counts releases: the cancel causes one, and the later close() must not add a second.
  stream->setOnRelease([&] { ++released; });
  std::vector<int> seen;
  int ended = 0;
  stream->listen(
      [&, keep = std::make_shared<int>(1)](const int &v) {
        // Traced through: 1 is recorded; 2 is recorded, cancels the stream and then adds 10 from
        // the captured pointer; 3 is never delivered. The result is 1, 2, 10. Reading keep after
        // cancel() requires the closure to survive until it returns.
        seen.push_back(v);
        if (v == 2) {
          stream->cancel();
          seen.push_back(*keep * 10); // the callback's own state outlives its cancel
        }
      },
      [&](std::exception_ptr) { ++ended; }, [&] { ++ended; });
  // No event loop runs in this test, so delivery has to happen directly within these calls.
  for (int v : {1, 2, 3})
    stream->add(v);
  stream->close();
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 10}));
  EXPECT_EQ(ended, 0) << "a cancelled stream calls neither end callback";
  EXPECT_EQ(released, 1);
}

} // namespace
