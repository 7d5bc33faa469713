/*
 * Posts sign-in bodies to a test site on the loopback address and checks the text a user would see
 * for each kind of answer. postAndCheck joins the two steps under test, callback::post and then
 * callback::checkAnswer, and turns a CallbackError from either into a text. The fixture starts the
 * site and makes its certificate authority trusted; that setting and the deadline outlive a test,
 * so they are put back afterwards. Further tests cover which callback addresses are allowed, and
 * the test site itself: its signature check, the request forms it issues and its stopping on its
 * own.
 */
#include "ChallengeCheck.h"
#include "SignInTestSupport.h"
#include "TestSite.h"
#include "Waits.h"
#include "platform/http/HttpClient.h"
#include "signin/CallbackPoster.h"

#include "signin/LoginRequest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
namespace callback = tallowmark::callback;
using tallowmark::testsite::Reply;
using tallowmark::testsite::TestSite;

namespace {

// Builds a scripted answer for the site. The content type is JSON unless a case names another,
// which matters because the type decides how the body's bytes are read.
Reply reply(int status, QByteArray body, QByteArray contentType = "application/json") {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.contentType = std::move(contentType);
  return r;
}

// The outcome of one post and check: empty text for success, else the text the user sees.
struct Result {
  QString error;
  // Filled before the check runs, so it is also set when the check rejects the answer. It stays at
  // its default if the post itself fails.
  callback::Answer answer;
};

// Blocks until the post has finished, then checks the answer. The host is passed as the name to
// use in messages, which is why the expected texts say 127.0.0.1. Only CallbackError is caught;
// another exception would fail the test.
Result postAndCheck(const QUrl &address, const QByteArray &body, const QString &label = "Sign-in") {
  Result result;
  try {
    result.answer = testsupport::waitFor(callback::post(address, body, address.host()));
    callback::checkAnswer(result.answer, label, address.host());
  } catch (const callback::CallbackError &e) {
    result.error = QString::fromStdString(e.what());
  }
  return result;
}

// Gives each test a fresh site, so its recorded callbacks and request count start anew.
class SignInCallback : public ::testing::Test {
protected:
  void SetUp() override {
    site.start();
    // Without this the client would refuse the site's certificate, as
    // ConnectionAndTlsErrorsPassThrough shows.
    platform::http::setTestAuthoritiesForTesting(QList<QSslCertificate>{site.certificates().authority});
  }
  void TearDown() override {
    // Both settings are reached through free functions and not held by the fixture, so a short
    // deadline or an extra authority would otherwise carry over into later tests.
    platform::http::setTestAuthoritiesForTesting(std::nullopt);
    callback::setDeadlineForTesting(std::nullopt);
  }
  QByteArray someBody() const { return callback::body("sid-1", "vlad-1", "sig-1", "nonce-1"); }

  // The site stops listening by itself after this time, so it has to outlast the slowest test
  // here.
  TestSite site{60s};
};

} // namespace

TEST_F(SignInCallback, BodyKeepsItsMemberOrderAndContentType) {
  const auto issued = site.issue();
  const QString png = "data:image/png;base64,iVBORw0KGgo=";
  ASSERT_TRUE(
      postAndCheck(QUrl(issued.cb), callback::body(issued.sid, "v", "s", issued.nonce)).error.isEmpty());
  ASSERT_TRUE(
      postAndCheck(QUrl(issued.cb), callback::body(issued.sid, "v", "s", issued.nonce, png)).error.isEmpty());
  ASSERT_EQ(site.callbacks().size(), 2);
  const auto &plain = site.callbacks()[0];
  EXPECT_EQ(plain.method, "POST");
  EXPECT_EQ(plain.contentType, "application/json");
  // Compares a list, not a set, so the order of the members counts as well as their names.
  EXPECT_EQ(plain.keys, QStringList({"sessionId", "vlad", "signature", "nonce"}));
  EXPECT_TRUE(plain.issuedHere);
  EXPECT_FALSE(plain.initialsPng);
  // The image is an extra last member; without one the key is left out altogether and not sent
  // empty.
  EXPECT_EQ(site.callbacks()[1].keys,
            QStringList({"sessionId", "vlad", "signature", "nonce", "initialsPng"}));
  EXPECT_EQ(site.callbacks()[1].initialsPng, png);
  // Characters outside ASCII and quotes survive as the same text.
  const QByteArray odd = callback::body("a\"b", "ü", "\\", "東京");
  EXPECT_EQ(odd, QByteArray(R"({"sessionId":"a\"b","vlad":"ü","signature":"\\","nonce":"東京"})"));
}

TEST_F(SignInCallback, AnswerRules) {
  // About 5,000 characters: longer than the part an error message quotes, but short enough to be
  // read in full, so the case meets the shortening and not the size limit.
  const QString html = "<html><body><h1>Oops</h1>" + QString(5000, u'x') + "</body></html>";
  // The cases follow the order of the checks. A status such as 201 or 204 is refused even with ok
  // true; a 200 must then hold a JSON object, and its ok must be the boolean true, not "true" or
  // 1. A rejection quotes error, with null for a missing one and JSON for an object. As for bytes,
  // a known charset wins, JSON without one is UTF-8 and the rest is Latin-1, so the bytes c3 bc
  // show as "ü" or as two characters.
  const struct {
    const char *name;
    Reply reply;
    QString label;
    QString expected; // empty for success; a trailing "*" matches any rest
  } cases[] = {
      {"200 ok true", {}, "Sign-in", ""},
      {"201 ok true", reply(201, R"({"ok":true})"), "Sign-in",
       R"(Sign-in was not accepted by 127.0.0.1 (HTTP 201). {"ok":true})"},
      {"204 no body", reply(204, ""), "Signature", "Signature was not accepted by 127.0.0.1 (HTTP 204). "},
      {"500 long html page, shortened", reply(500, html.toUtf8(), "text/html"), "Sign-in",
       "Sign-in was not accepted by 127.0.0.1 (HTTP 500). " + html.left(callback::kMaxQuotedBody) +
           QChar(0x2026)},
      {"200 array", reply(200, "[1,2]"), "Sign-in", "The answer of 127.0.0.1 is not a JSON object."},
      {"200 not json", reply(200, "<html>"), "Sign-in", "The answer of 127.0.0.1 is not valid JSON: *"},
      {"ok is the text true", reply(200, R"({"ok":"true","error":"bad nonce"})"), "Sign-in",
       "Sign-in was rejected by 127.0.0.1: bad nonce"},
      {"ok false without error", reply(200, R"({"ok":false})"), "Signature",
       "Signature was rejected by 127.0.0.1: null"},
      {"ok a number, error a number", reply(200, R"({"ok":1,"error":42})"), "Sign-in",
       "Sign-in was rejected by 127.0.0.1: 42"},
      {"ok missing, error an object", reply(200, R"({"error":{"code":7}})"), "Sign-in",
       R"(Sign-in was rejected by 127.0.0.1: {"code":7})"},
      {"json answer without charset is utf-8", reply(200, R"({"ok":false,"error":"für"})"), "Sign-in",
       "Sign-in was rejected by 127.0.0.1: für"},
      {"other answer without charset is latin-1", reply(400, "f\xfcr", "text/plain"), "Sign-in",
       "Sign-in was not accepted by 127.0.0.1 (HTTP 400). für"},
      {"json answer with an unknown charset is latin-1",
       reply(200, "{\"ok\":false,\"error\":\"f\xc3\xbcr\"}", "application/json; charset=no-such-set"),
       "Sign-in", "Sign-in was rejected by 127.0.0.1: f\u00c3\u00bcr"},
      {"named charset wins", reply(400, "f\xc3\xbcr", "text/plain; charset=utf-8"), "Sign-in",
       "Sign-in was not accepted by 127.0.0.1 (HTTP 400). für"},
      {"oversized 200 answer", reply(200, QByteArray(platform::http::kDefaultMaxBodyBytes + 10, ' ')),
       "Sign-in", "127.0.0.1 answered with more than 64 KB."},
  };
  for (const auto &c : cases) {
    site.setReply(c.reply);
    const Result r = postAndCheck(site.url("/callback"), someBody(), c.label);
    // The rest of such a message comes from the JSON parser, so only the part before the "*" is
    // compared.
    if (c.expected.endsWith(u'*'))
      EXPECT_TRUE(r.error.startsWith(c.expected.chopped(1))) << c.name << ": " << r.error.toStdString();
    else
      EXPECT_EQ(r.error, c.expected) << c.name;
  }
  // An error page past the cap is named for its size, not quoted.
  site.setReply(reply(500, QByteArray(4 * platform::http::kDefaultMaxBodyBytes, ' ')));
  // The size message replaces the one naming HTTP 500, so the limit takes precedence over the
  // status.
  EXPECT_EQ(postAndCheck(site.url("/callback"), someBody()).error,
            "127.0.0.1 answered with more than 64 KB.");
}

// With 307 and 308 a client that followed would send the same body again, handing the signature to
// an address the user was never shown.
TEST_F(SignInCallback, RedirectIsNotFollowed) {
  for (const int status : {301, 302, 307, 308}) {
    Reply redirect = reply(status, "");
    redirect.location = site.url("/elsewhere").toEncoded();
    site.setReply(redirect);
    // The redirect points back at this same site, so a followed one would raise the count by two
    // instead of one.
    const int before = site.requestCount();
    const Result r = postAndCheck(site.url("/callback"), someBody());
    // The message ends in a blank because the quoted body, empty here, would come after it.
    EXPECT_EQ(r.error, QStringLiteral("Sign-in was not accepted by 127.0.0.1 (HTTP %1). ").arg(status));
    EXPECT_EQ(site.requestCount(), before + 1) << "the redirect target was asked";
  }
}

TEST_F(SignInCallback, DeadlineCoversTheWholeExchange) {
  // Short enough for a quick test, yet well apart from the delays below: 3s must fail and 500ms
  // must pass.
  callback::setDeadlineForTesting(1500ms);
  const QString timeout = "127.0.0.1 did not respond in time. Check your connection and try again.";

  Reply trickle;
  trickle.trickleEvery = 200ms; // bytes keep coming, so an inactivity timer would never fire
  site.setReply(trickle);
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(postAndCheck(site.url("/callback"), someBody()).error, timeout);
  // Accepts 1.1 to 1.9 seconds. The lower bound matters too: an early failure with the same text
  // would not be the deadline at work.
  EXPECT_NEAR(double(clock.elapsed()), 1500.0, 400.0);

  Reply slow;
  // Here nothing arrives before the deadline, the opposite of the trickling answer, and the
  // outcome must be the same.
  slow.delay = 3s;
  site.setReply(slow);
  clock.restart();
  EXPECT_EQ(postAndCheck(site.url("/callback"), someBody()).error, timeout);
  EXPECT_NEAR(double(clock.elapsed()), 1500.0, 400.0);

  Reply inTime;
  inTime.delay = 500ms;
  site.setReply(inTime);
  EXPECT_EQ(postAndCheck(site.url("/callback"), someBody()).error, QString());
}

TEST_F(SignInCallback, ConnectionAndTlsErrorsPassThrough) {
  QTcpServer closed;
  // Port 0 lets the system pick a free port. Closing the server then leaves a port number on which
  // nothing should be listening.
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const quint16 port = closed.serverPort();
  closed.close();
  const Result refused = postAndCheck(QUrl(QStringLiteral("https://127.0.0.1:%1/cb").arg(port)), someBody());
  EXPECT_EQ(refused.error, QStringLiteral("127.0.0.1 refused the connection."));

  // Without the test authority the site's certificate is not trusted: verification is on.
  platform::http::setTestAuthoritiesForTesting(std::nullopt);
  const Result untrusted = postAndCheck(site.url("/callback"), someBody());
  // The rest of the wording belongs to the TLS library and may vary, so only this word is looked
  // for.
  EXPECT_TRUE(untrusted.error.contains("SSL", Qt::CaseInsensitive)) << untrusted.error.toStdString();
  // The connection fails in the handshake, before the request goes out, so the site must not have
  // received a body.
  EXPECT_EQ(site.callbacks().size(), 0);
}

TEST(SignInCallbackAddress, OnlyHttpsOrLoopbackHttpWithoutUserInfo) {
  const struct {
    const char *address;
    bool allowed;
  } cases[] = {
      {"https://site.example/cb", true},
      {"HTTPS://site.example:8443/cb?x=1#f", true},
      {"http://127.0.0.1:8080/cb", true},
      {"http://127.9.9.9/cb", true},
      {"http://[::1]:8080/cb", true},
      {"http://localhost/cb", true},
      {"http://site.example/cb", false},
      {"http://10.0.0.1/cb", false},
      {"ftp://site.example/cb", false},
      {"urn:x", false},
      {"https:///cb", false},
      {"javascript:alert(1)", false},
      {"https://user:pw@site.example/cb", false},
      {"https://bank.example@evil.example/cb", false},
      {"http://user@127.0.0.1/cb", false},
  };
  for (const auto &c : cases) {
    // An allowed address is one with no problem to report, hence the negation below.
    const auto problem = callback::addressProblem(QUrl(QString::fromLatin1(c.address), QUrl::TolerantMode));
    EXPECT_EQ(!problem.has_value(), c.allowed) << c.address;
  }
}

// The documented example of the core's challenge signature: a log with one rotation, signed by
// the rotated primary key.
TEST(SignInTestSite, ChecksChallengeSignaturesFromPublicInformation) {
  const QString vlad =
      "0100112233445566778899aabbccddeeff1a45343e8059aa74388b64faf49c106c571c9f11f24ae83b1d2598b1d28f453b";
  const QString nonce = "3f9a1c0e-demo-nonce";
  const QString signature = "tmsig1:d759793bbc13a2819a827c76adb6fba8a49aee007f49f2d0992d99b825ad2c48:"
                            "c71b125dbefacbd70b5f29cd6e4702059ee2ddf99a6850b7791a9709b2c27f35211294cd2b91d85b"
                            "705a969cd6a130e49f3fe005c732312999d61aa04da8590b";
  const QByteArray log = QByteArray::fromHex(
      "544d504c0102000000de000000544d50450100000000000000000000000000000000000000000000000000"
      "0000000000000000000000000000000000112233445566778899aabbccddeeffd04ab232742bb4ab3a1368"
      "bd4615e4e6d0224ab71a016baf8520a332c9778737a09aa5f47a6759802ff955f8dc2d2a14a5c99d23be97"
      "f864127ff9383455a4f07b0d47d93427f8311160781c7c733fd89f88970aef490d8aa0ee19a4cb8a1b1411"
      "5c9ca7ac42f62bbac456a7b749be22624f980e9dbcd6f20852b472379b20556a3002a4b6280dfc34576462"
      "31375485c36e561fde3c09f0378f1dc60f879804ae000000544d5045010101000000000000001a45343e80"
      "59aa74388b64faf49c106c571c9f11f24ae83b1d2598b1d28f453bd759793bbc13a2819a827c76adb6fba8"
      "a49aee007f49f2d0992d99b825ad2c4838ab664bd86f77d7e66bdd9ae0792913a94fd8b33a1260027e4b46"
      "c1f4884c6768a8210cd5b870802f6c41a9d6c047ac87c529473dd7b5bd17b336ea731a9600eae9a41a3ce8"
      "be40509ede217847a2e216ab9d423f029051a7fd98ec1af05a06");
  using tallowmark::testsite::challengeProblem;
  EXPECT_EQ(challengeProblem(vlad, nonce, signature, log), QString());
  // The identity may be written in capitals; upper and lower case hex digits mean the same bytes.
  EXPECT_EQ(challengeProblem(vlad.toUpper(), nonce, signature, log), QString());
  EXPECT_FALSE(challengeProblem(vlad, nonce + "x", signature, log).isEmpty());
  QString flipped = signature;
  // The signature ends in "b", so writing "a" does change it.
  flipped[flipped.size() - 1] = u'a';
  EXPECT_FALSE(challengeProblem(vlad, nonce, flipped, log).isEmpty());
  EXPECT_FALSE(challengeProblem(vlad, nonce, "tmsig2" + signature.mid(6), log).isEmpty());
  // Only the genesis entry: the carried key is no longer the current primary.
  QByteArray genesisOnly = log.left(9 + 4 + 222);
  // This goes with cutting the log to its first 235 bytes. The shortened log must still be
  // readable, because the expected reason is the key and not a broken log.
  genesisOnly[5] = 1;
  EXPECT_EQ(challengeProblem(vlad, nonce, signature, genesisOnly),
            "the signing key is not the identity's current primary key");
  QByteArray tampered = log;
  // Flips a single bit, so the log keeps its length and only its content is wrong.
  tampered[100] = tampered[100] ^ 1;
  EXPECT_FALSE(challengeProblem(vlad, nonce, signature, tampered).isEmpty());
}

TEST(SignInTestSite, IssuesEveryPastedFormAndStopsByItself) {
  TestSite site(400ms);
  site.start();
  // The "&" would end the parameter early in a URL if it weren't escaped, so the comparison of the
  // URL form below depends on it.
  const auto issued = site.issue("Shop & Co");
  const auto fromJson = tallowmark::LoginRequest::tryParse(issued.json());
  ASSERT_TRUE(fromJson);
  EXPECT_EQ(fromJson->sid(), issued.sid);
  EXPECT_EQ(fromJson->nonce(), issued.nonce);
  EXPECT_EQ(fromJson->rp(), "Shop & Co");
  EXPECT_EQ(fromJson->cb(), issued.cb);
  // Compares whole requests, so the three forms must agree in each field and not just in those
  // checked above.
  EXPECT_EQ(tallowmark::LoginRequest::tryParse(issued.base64url()), fromJson);
  EXPECT_EQ(tallowmark::LoginRequest::tryParse(issued.url()), fromJson);

  EXPECT_TRUE(site.listening());
  // Waits past the 400ms of the site while events keep being handled, which a plain sleep wouldn't
  // do.
  QTest::qWait(600);
  EXPECT_FALSE(site.listening());
  // This test has no fixture, so it sets the authority itself and takes it back before the check.
  platform::http::setTestAuthoritiesForTesting(QList<QSslCertificate>{site.certificates().authority});
  const Result r = postAndCheck(QUrl(issued.cb), callback::body(issued.sid, "v", "s", issued.nonce));
  platform::http::setTestAuthoritiesForTesting(std::nullopt);
  EXPECT_EQ(r.error, QStringLiteral("127.0.0.1 refused the connection."));
}

int main(int argc, char **argv) {
  signin_test::isolateEnvironment();
  // Must exist before the tests run, as networking and timed waits need Qt's event handling.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
