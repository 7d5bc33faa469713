// Link previews: finding the address, reading the page (checked against a regular expression
// on random pages), the data decisions, and fetches from a loopback test page.
#include "messaging/LinkPreviewParser.h"
#include "messaging/LinkPreviewService.h"

#include "Waits.h"

#include "settings/SettingsController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace tallowmark;
using namespace tallowmark::linkpreview;

namespace {

TEST(FirstUrlIn, FindsTheAddressWithoutSurroundingPunctuation) {
  struct Case {
    const char *text;
    std::optional<QString> url;
  };
  const Case cases[] = {
      {"see https://example.com/page.", QStringLiteral("https://example.com/page")},
      {"(http://example.com/a)", QStringLiteral("http://example.com/a")},
      {"no address here, just http:// and https:", std::nullopt},
      {"LOOK: HTTPS://Example.com/CaSe!?", QStringLiteral("HTTPS://Example.com/CaSe")},
      {"first http://a.example/x then https://b.example", QStringLiteral("http://a.example/x")},
      {"<a href=\"https://q.example/?a=1&b=2\">", QStringLiteral("https://q.example/?a=1&b=2")},
      {"quote 'https://s.example/p'...", QStringLiteral("https://s.example/p")},
      {"httpx://no.example http://yes.example]}", QStringLiteral("http://yes.example")},
      {"https://...", QStringLiteral("https://")},
  };
  for (const Case &c : cases)
    EXPECT_EQ(firstUrlIn(QString::fromUtf8(c.text)), c.url) << c.text;
}

// Every address of a text, by the same rule, for the links a bubble draws.
TEST(UrlRangesIn, EveryAddressByTheSameRule) {
  struct Case {
    const char *text;
    QStringList urls;
  };
  const Case cases[] = {
      {"first http://a.example/x then (https://b.example).", {"http://a.example/x", "https://b.example"}},
      {"no address here, just http:// and https:", {}},
      {"https://... and HTTP://C.example/Up!", {"HTTP://C.example/Up"}},
      {"httpx://no.example http://yes.example]}", {"http://yes.example"}},
  };
  for (const Case &c : cases) {
    const QString text = QString::fromUtf8(c.text);
    QStringList found;
    // The ranges count in characters of the QString, not in bytes of the UTF-8 source, so they can
    // cut the text directly.
    for (const TextRange &r : urlRangesIn(text))
      found << text.mid(r.start, r.length);
    EXPECT_EQ(found, c.urls) << c.text;
  }
}

// The expected fields stand in the order title, description, host, image. The title comes from
// og:title, then from the title element, then from the host if there is at least a description;
// with neither title nor description there is no preview. An og:title that is present but empty
// still counts as found, so "Fallback" is not used, and a description without quotes is not read,
// which leaves that page with nothing.
TEST(LinkPreviewParse, FieldsAndFallbacks) {
  const QUrl page(QStringLiteral("https://www.Example.com/articles/1"));
  struct Case {
    const char *html;
    std::optional<LinkPreview> expected;
  };
  const QString host = QStringLiteral("example.com");
  // Entities are resolved one after the other, so a doubly escaped "&amp;lt;3" ends as "<3". An
  // image with a file address or a blank one is dropped without costing the page its title.
  const Case cases[] = {
      {"<meta property=\"og:title\" content=\"Tom &amp; Jerry &amp;lt;3\">",
       LinkPreview{"Tom & Jerry <3", QString(), host, std::nullopt}},
      {"<html><TITLE lang=en>Only\n  a   title</title>",
       LinkPreview{"Only a title", QString(), host, std::nullopt}},
      {"<meta name=\"description\" content=\"just words\">",
       LinkPreview{host, "just words", host, std::nullopt}},
      {"<p>nothing to show</p>", std::nullopt},
      {"<meta property='og:title' content=''><title>Fallback</title><meta name=description content=x>",
       std::nullopt},
      {"<meta content=\"Content first\" property=\"og:title\"><meta property=\"og:description\" content='d'>",
       LinkPreview{"Content first", "d", host, std::nullopt}},
      {"<meta property=\"og:title\" content=\"T\"><meta property=\"og:image\" content=\"/img/a.png\">",
       LinkPreview{"T", QString(), host, QStringLiteral("https://www.example.com/img/a.png")}},
      {"<meta property=\"og:title\" content=\"T\"><meta property=\"og:image\" "
       "content=\"file:///etc/passwd\">",
       LinkPreview{"T", QString(), host, std::nullopt}},
      {"<meta property=\"og:title\" content=\"T\"><meta property=\"og:image\" content=\"  \">",
       LinkPreview{"T", QString(), host, std::nullopt}},
      {"<meta property=\"og:description\" content=\"&quot;q&quot; &#39;a&apos;\"><title>x</title>",
       LinkPreview{"x", "\"q\" 'a'", host, std::nullopt}},
      // The page's words lose their format characters: nothing hidden, nothing reordered.
      {"<meta property=\"og:title\" content=\"Pay\u200Bpal\u00AD \u202Elogin\">"
       "<meta name=\"description\" content=\"a \u2066 b\">",
       LinkPreview{"Paypal login", "a b", host, std::nullopt}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(parsePage(QString::fromUtf8(c.html), page), c.expected) << c.html;

  // The card names the host the program contacted, in ACE, however the link spelled it.
  const char *html = "<title>Apple</title>";
  for (const char *link : {"https://xn--80ak6aa92e.com/x", "https://\u0430\u0440\u0440\u04cf\u0435.com/x",
                           "https://www.XN--80AK6AA92E.com/"})
    EXPECT_EQ(parsePage(QString::fromUtf8(html), QUrl(QString::fromUtf8(link)))->host, "xn--80ak6aa92e.com")
        << link;
}

// The scanner against the regular expression it stands in for, on random small pages made of
// the pieces that matter.
TEST(LinkPreviewParse, MetaScannerAgreesWithTheRegularExpression) {
  // The pieces join into nearly valid tags: quotes that do not pair, a ">" inside a value, names
  // in other cases, and "og:titlex", which must not pass for "og:title".
  const QStringList pieces = {
      "<meta", " ",        ">",         "content=", "\"",    "'", "property=", "og:title",
      "x",     "CONTENT=", "Property=", "a>b",      "<META", "=", "og:titlex"};
  // Yields the quoted content of the first match, for one order of the two attributes. The gaps
  // between attributes may not cross a ">", but the value may contain one, and either kind of
  // quote ends it, even if the other kind opened it.
  const auto regexValue = [](const QString &page, bool contentFirst) -> std::optional<QString> {
    // Static, so each expression is built once and not again in all 20000 rounds.
    static const QRegularExpression first(
        QStringLiteral("<meta[^>]+content=[\"']([^\"']*)[\"'][^>]+property=[\"']og:title[\"']"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression second(
        QStringLiteral("<meta[^>]+property=[\"']og:title[\"'][^>]+content=[\"']([^\"']*)[\"']"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const auto m = (contentFirst ? first : second).match(page);
    return m.hasMatch() ? std::optional<QString>(m.captured(1)) : std::nullopt;
  };
  // The fixed seed gives the same pages on every run, so a failing round can be repeated.
  QRandomGenerator rng(20261216);
  for (int round = 0; round < 20000; ++round) {
    QString page;
    // bounded(14) yields 0 to 13, so a page has 1 to 14 pieces and is never empty.
    const int n = 1 + int(rng.bounded(14));
    for (int i = 0; i < n; ++i)
      page += pieces[int(rng.bounded(pieces.size()))];
    // Content-first is tried over the whole page before property-first, so the order of attributes
    // outranks the position in the page. If a property-first tag with "x" is followed by a
    // content-first tag with "a>b", the answer is "a>b", and the scanner has to agree.
    const auto expected = regexValue(page, true) ? regexValue(page, true) : regexValue(page, false);
    ASSERT_EQ(metaValue(page, QStringLiteral("property"), QStringLiteral("og:title")), expected)
        << page.toStdString();
  }
}

// Times a page of 100000 opened but never closed meta tags against an ordinary page of the same
// length. A scanner that looks for the closing ">" anew from each tag would read to the end of the
// page 100000 times.
TEST(LinkPreviewParse, UnterminatedMetaTagsTakeLinearTime) {
  const QUrl url(QStringLiteral("https://example.com/"));
  const QString hostile = QString(QStringLiteral("<meta")).repeated(100000);
  QString normal;
  while (normal.size() < hostile.size())
    normal += QStringLiteral("<p>Some ordinary paragraph text of a page.</p><meta name=\"k\" content=\"v\">");
  // Both pages are now 500000 characters long, so the two times can be compared.
  normal.truncate(hostile.size());
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(parsePage(normal, url));
  // restart() returns the time so far and begins again from zero, so the hostile page is timed
  // alone.
  const qint64 normalMs = t.restart();
  EXPECT_FALSE(parsePage(hostile, url));
  // The limit follows the speed of the machine: if the normal page takes 5 ms, the hostile one
  // must stay below 10 * 5 + 200 = 250 ms. The fixed part keeps a normal time near zero from
  // making the limit impossible.
  const qint64 hostileMs = t.elapsed();
  // A quadratic scan takes minutes here; the bound leaves room for a loaded machine.
  EXPECT_LT(hostileMs, 10 * normalMs + 200) << normalMs << " ms for a normal page";
}

// Settings and service are single instances shared by the whole process, so they are reset on both
// sides of each test; otherwise a changed setting would reach the tests that run later.
class LinkPreviewDecide : public ::testing::Test {
protected:
  void SetUp() override {
    SettingsController::instance().resetForTesting();
    LinkPreviewService::instance().resetForTesting();
  }
  void TearDown() override { SetUp(); }
  void set(const std::function<void(SettingsController &)> &f) { SettingsController::instance().mutate(f); }
};

// The rows fix which rule wins. Previews switched off gives "disabled" for both, whatever the data
// settings say. Low data mode suppresses page and image; media download switched off suppresses
// the image only. Wi-Fi only suppresses both when mobile is the sole connection: "mobile" with
// "wifi" or "vpn" beside it is allowed, and so is an empty list.
TEST_F(LinkPreviewDecide, DataSettingsAndConnection) {
  auto &service = LinkPreviewService::instance();
  struct Case {
    bool previews, media, lowData, wifiOnly;
    // Left unset only in rows where wifiOnly is false, so no expected result depends on the
    // connection of the machine running the test.
    std::optional<QStringList> kinds;
    FetchDecision page, image;
  };
  using K = QStringList;
  const auto allow = FetchDecision::allow, sup = FetchDecision::suppressedByData,
             off = FetchDecision::disabled;
  const Case cases[] = {
      {false, true, false, false, std::nullopt, off, off},
      {false, true, true, true, K{"mobile"}, off, off},
      {true, false, false, false, std::nullopt, allow, sup},
      {true, true, false, false, std::nullopt, allow, allow},
      {true, true, true, false, std::nullopt, sup, sup},
      {true, true, false, true, K{"mobile"}, sup, sup},
      {true, true, false, true, K{"mobile", "wifi"}, allow, allow},
      {true, true, false, true, K{"mobile", "vpn"}, allow, allow},
      {true, true, false, true, K{}, allow, allow},
      {true, true, false, true, K{"ethernet"}, allow, allow},
  };
  for (const Case &c : cases) {
    set([&](SettingsController &s) {
      // Each row writes all four settings, so nothing is left over from the row before.
      s.linkPreviews = c.previews;
      s.mediaAutoDownload = c.media;
      s.lowDataMode = c.lowData;
      s.downloadOnWifiOnly = c.wifiOnly;
    });
    service.setConnectionKindsForTesting(c.kinds);
    EXPECT_EQ(service.decide(false), c.page) << c.previews << c.media << c.lowData << c.wifiOnly;
    EXPECT_EQ(service.decide(true), c.image) << c.previews << c.media << c.lowData << c.wifiOnly;
  }
}

TEST(LinkPreviewAddresses, OnlyPublicAddressesAreContacted) {
  struct Case {
    const char *address;
    bool ok;
  };
  const Case cases[] = {
      {"93.184.216.34", true},
      {"127.0.0.1", false},
      {"10.1.2.3", false},
      {"172.20.0.1", false},
      {"192.168.0.10", false},
      {"169.254.169.254", false},
      {"0.0.0.0", false},
      {"224.0.0.1", false},
      {"100.64.0.1", false},
      {"::1", false},
      {"fe80::1", false},
      {"fd00::1", false},
      {"::", false},
      {"2606:2800:220:1::1", true},
      // IPv4-mapped
      {"::ffff:127.0.0.1", false},
      {"::ffff:10.0.0.1", false},
      {"::ffff:93.184.216.34", true},
      // NAT64, well-known prefix: the translator reaches the embedded address
      {"64:ff9b::10.0.0.1", false},
      {"64:ff9b::7f00:1", false},
      {"64:ff9b::a9fe:a9fe", false},
      {"64:ff9b::c0a8:1", false},
      {"64:ff9b::93.184.216.34", true},
      // NAT64, local-use prefix: where the IPv4 address sits is the network's choice
      {"64:ff9b:1::a00:1", false},
      {"64:ff9b:1:5db8:d822::", false},
      // 6to4
      {"2002:a00:1::1", false},
      {"2002:7f00:1::1", false},
      {"2002:c0a8:101::1", false},
      {"2002:5db8:d822::1", true},
      // IPv4-compatible
      {"::10.0.0.1", false},
      {"::127.0.0.1", false},
      {"::93.184.216.34", true},
  };
  // The switch is static and outlives a test, so it is set here; left on, it could let the
  // loopback rows through.
  LinkPreviewService::setAllowLoopbackForTesting(false);
  for (const Case &c : cases)
    EXPECT_EQ(LinkPreviewService::isPublicAddress(QHostAddress(QString::fromLatin1(c.address))), c.ok)
        << c.address;
}

} // namespace

namespace {

// A loopback web server of canned answers; it counts the requests of each path and, for the
// endless page, how many bytes it managed to send before the client went away.
class TestPageServer : public QObject {
public:
  // The routes fill this by position, so a new field belongs at the end, or the existing lists
  // would shift.
  struct Answer {
    int status = 200;
    // If empty, the header is left out altogether, which is how the untyped page is made.
    QByteArray contentType = "text/html";
    // With endlessBytes set, this is only the first chunk, and it must not be empty: a chunk of no
    // bytes would leave the counters unchanged and the write loop would not end.
    QByteArray body;
    QByteArray location;
    qint64 endlessBytes = 0; // a body of this size, written as the client reads
  };

  TestPageServer() {
    // One signal may stand for several waiting connections, so they are taken until none is left.
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket *s = m_server.nextPendingConnection())
        serve(s);
    });
    // No port is given, so the system picks a free one, and url() asks the server for it.
    m_server.listen(QHostAddress::LocalHost);
  }
  QString url(const QString &path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
  }
  // Replaces an answer already set for the path, so a test can change a route between two fetches.
  void route(const QByteArray &path, Answer a) { m_routes[path] = std::move(a); }
  // A path that was never requested counts as 0, and asking for it adds no entry.
  int hits(const QByteArray &path) const { return m_hits.value(path); }
  int totalHits() const {
    int n = 0;
    for (int v : m_hits)
      n += v;
    return n;
  }
  QByteArray lastRequest() const { return m_lastRequest; }
  qint64 endlessSent() const { return m_endlessSent; }

private:
  // Answers one connection. The request is gathered until its blank line, then recorded and
  // counted, and the answer is written either at once or in chunks. The slots belong to the
  // socket, which deletes itself on disconnect and takes them along.
  void serve(QTcpSocket *s) {
    // Shared because the slot runs after serve() has returned and needs the bytes of earlier
    // calls.
    auto buffer = std::make_shared<QByteArray>();
    connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
      *buffer += s->readAll();
      // A request may arrive in parts; without the blank line the slot returns and waits for the
      // next part.
      const qsizetype end = buffer->indexOf("\r\n\r\n");
      if (end < 0)
        return;
      m_lastRequest = buffer->left(end);
      // In "GET /tom HTTP/1.1" the second word is the path; value() yields an empty one if the
      // line has no second word.
      const QByteArray path = buffer->split(' ').value(1);
      buffer->clear();
      // Counted before the route is looked up, so requests for unknown paths count too; the check
      // that a 404 is cached needs that.
      ++m_hits[path];
      const auto found = m_routes.find(path);
      const Answer a = found != m_routes.end() ? found->second : Answer{404, "text/plain", "missing", {}, 0};
      QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + " X\r\n";
      if (!a.contentType.isEmpty())
        head += "Content-Type: " + a.contentType + "\r\n";
      if (!a.location.isEmpty())
        head += "Location: " + a.location + "\r\n";
      // Announces the full size of an endless page at the start, so the client learns of it before
      // the body arrives.
      const qint64 length = a.endlessBytes ? a.endlessBytes : a.body.size();
      head += "Content-Length: " + QByteArray::number(length) + "\r\nConnection: close\r\n\r\n";
      s->write(head);
      if (!a.endlessBytes) {
        s->write(a.body);
        // Closes only after the bytes still waiting have been written, so the body is not cut off.
        s->disconnectFromHost();
        return;
      }
      // Written a chunk at a time, as the client takes it.
      auto left = std::make_shared<qint64>(a.endlessBytes);
      auto more = [this, s, left, first = a.body] {
        // At most about 256 KiB wait in the socket at a time. Without this limit the whole page
        // would be queued at once, and endlessSent() would say nothing about how much the client
        // took.
        while (*left > 0 && s->bytesToWrite() < (256 << 10)) {
          QByteArray chunk = m_endlessSent == 0 ? first : QByteArray(64 << 10, 'x');
          // Cuts the last chunk so that the total matches Content-Length. For 50 MiB with a first
          // chunk of 19 bytes, 799 full chunks follow and then one of 65517 bytes.
          chunk.truncate(std::min<qint64>(chunk.size(), *left));
          *left -= chunk.size();
          m_endlessSent += chunk.size();
          s->write(chunk);
        }
      };
      connect(s, &QTcpSocket::bytesWritten, s, more);
      // The first call starts the writing; after it, bytesWritten calls again whenever the socket
      // has passed some bytes on.
      more();
    });
  }

  QTcpServer m_server;
  std::map<QByteArray, Answer> m_routes;
  QHash<QByteArray, int> m_hits;
  QByteArray m_lastRequest;
  qint64 m_endlessSent = 0;
};

class LinkPreviewFetch : public ::testing::Test {
protected:
  void SetUp() override {
    SettingsController::instance().resetForTesting();
    LinkPreviewService::instance().resetForTesting();
    LinkPreviewService::setAllowLoopbackForTesting(true);
  }
  void TearDown() override {
    LinkPreviewService::setAllowLoopbackForTesting(false);
    LinkPreviewService::instance().resetForTesting();
  }
  // The server answers on this same thread, so the wait has to keep the event loop running; a
  // plain blocking wait would never see a reply.
  std::optional<LinkPreview> fetch(const QString &url) {
    return testsupport::waitFor(LinkPreviewService::instance().fetch(url));
  }
  TestPageServer server;
};

TEST_F(LinkPreviewFetch, PagesRedirectsAndTheCache) {
  server.route("/tom", {200,
                        "text/html; charset=utf-8",
                        "<meta property=\"og:title\" content=\"Tom &amp; Jerry &amp;lt;3\">",
                        {},
                        0});
  server.route("/moved", {301, "text/html", "", "/tom", 0});
  // The body holds a title element on purpose: the declared type alone must rule it out.
  server.route("/json", {200, "application/json", "{\"title\": \"<title>x</title>\"}", {}, 0});
  server.route("/untyped", {200, "", "<title>No type</title>", {}, 0});
  // This page and the next send the same byte E9. In ISO-8859-1 it is "é"; in UTF-8 it opens a
  // sequence of three bytes, and the "<" after it breaks that.
  server.route("/latin", {200, "text/html; charset=ISO-8859-1", "<title>Caf\xe9</title>", {}, 0});
  server.route("/broken", {200, "text/html; charset=utf-8", "<title>Caf\xe9</title>", {}, 0});

  const auto tom = fetch(server.url("/tom"));
  ASSERT_TRUE(tom);
  EXPECT_EQ(tom->title, "Tom & Jerry <3");
  EXPECT_EQ(tom->host, "127.0.0.1");
  EXPECT_TRUE(
      server.lastRequest().contains("User-Agent: Mozilla/5.0 (compatible; Tallowmark/1.0; +link-preview)"));
  EXPECT_TRUE(server.lastRequest().contains("Accept: text/html,application/xhtml+xml"));
  // Nothing else: no language (it tells the locale), encoding or connection header.
  QList<QByteArray> names;
  // The first line is the request itself, so it is skipped; of the others only the name before the
  // colon is kept.
  for (const QByteArray &line : server.lastRequest().split('\n').mid(1))
    names.append(line.left(line.indexOf(':')).trimmed());
  EXPECT_EQ(names, QList<QByteArray>({"Host", "User-Agent", "Accept"}));
  EXPECT_EQ(fetch(server.url("/tom")), tom);
  EXPECT_EQ(server.hits("/tom"), 1) << "one GET per address";

  const auto moved = fetch(server.url("/moved"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->title, "Tom & Jerry <3");
  EXPECT_EQ(server.hits("/moved"), 1);

  EXPECT_FALSE(fetch(server.url("/missing")));
  EXPECT_FALSE(fetch(server.url("/missing")));
  EXPECT_EQ(server.hits("/missing"), 1) << "a 404 is cached";
  // isCached() tells that the address was tried, cached() what came of it, so a remembered failure
  // is true for one and empty for the other.
  EXPECT_TRUE(LinkPreviewService::instance().isCached(server.url("/missing")));
  EXPECT_FALSE(LinkPreviewService::instance().cached(server.url("/missing")));

  EXPECT_FALSE(fetch(server.url("/json")));
  EXPECT_EQ(fetch(server.url("/untyped"))->title, "No type");
  EXPECT_EQ(fetch(server.url("/latin"))->title, QStringLiteral("Caf\u00e9"));
  EXPECT_FALSE(fetch(server.url("/broken"))) << "not UTF-8 as declared";
  EXPECT_FALSE(fetch(QStringLiteral("ftp://127.0.0.1/x")));
}

// Every redirect here would lead somewhere forbidden. The first page of each chain is requested,
// but the target is checked before anything is sent to it.
TEST_F(LinkPreviewFetch, RefusedAddressesAreNeverRequested) {
  server.route("/ok", {200, "text/html", "<title>ok</title>", {}, 0});
  server.route("/to-private", {301, "text/html", "", "http://10.0.0.1/ok", 0});
  server.route("/to-metadata", {302, "text/html", "", "http://169.254.169.254/latest", 0});
  server.route("/to-file", {302, "text/html", "", "file:///etc/passwd", 0});
  EXPECT_FALSE(fetch(server.url("/to-private")));
  EXPECT_FALSE(fetch(server.url("/to-metadata")));
  EXPECT_FALSE(fetch(server.url("/to-file")));
  // The redirect check unwraps every IPv6 spelling of a private or loopback address.
  const int port = QUrl(server.url("/")).port();
  const char *wrapped[] = {"[::ffff:127.0.0.1]", "[64:ff9b::7f00:1]", "[64:ff9b::a00:1]",
                           "[64:ff9b:1::a00:1]", "[2002:7f00:1::1]",  "[2002:a00:1::1]",
                           "[::127.0.0.1]",      "[::a00:1]"};
  for (const char *host : wrapped) {
    // The hash only turns the host into a path without brackets and colons, a separate one for
    // each spelling.
    const QByteArray path = "/to-wrapped-" + QByteArray::number(qHash(QByteArray(host)));
    server.route(path, {302, "text/html", "",
                        "http://" + QByteArray(host) + ":" + QByteArray::number(port) + "/ok", 0});
    EXPECT_FALSE(fetch(server.url(path))) << host;
    // One hit shows that the redirect was really received, so the missing preview comes from
    // refusing its target.
    EXPECT_EQ(server.hits(path), 1) << host;
  }
  EXPECT_EQ(server.hits("/ok"), 0);

  // Without the test switch loopback is refused like any private address: nothing arrives.
  LinkPreviewService::setAllowLoopbackForTesting(false);
  // Nothing has fetched "/ok" so far, so a cached answer cannot be the reason that no request
  // arrives. The name localhost is tried as well as the number, since it has to be resolved first.
  const int before = server.totalHits();
  EXPECT_FALSE(fetch(server.url("/ok")));
  EXPECT_FALSE(fetch(QStringLiteral("http://localhost:%1/ok").arg(QUrl(server.url("/")).port())));
  EXPECT_EQ(server.totalHits(), before);

  // A redirect chain longer than five hops ends without a preview.
  LinkPreviewService::setAllowLoopbackForTesting(true);
  // From /hop0 the five allowed redirects reach /hop5; its answer would be the sixth, so /hop6 is
  // never asked.
  for (int i = 0; i < 7; ++i)
    server.route("/hop" + QByteArray::number(i),
                 {302, "text/html", "", "/hop" + QByteArray::number(i + 1), 0});
  server.route("/hop7", {200, "text/html", "<title>far</title>", {}, 0});
  EXPECT_FALSE(fetch(server.url("/hop0")));
  EXPECT_EQ(server.hits("/hop6"), 0);
  // Now /hop1 leads over /hop2 to /hop7 in two redirects. It succeeds although the failed chain
  // passed through /hop1, so that failure belongs only to the address first asked for.
  server.route("/hop2", {302, "text/html", "", "/hop7", 0});
  EXPECT_EQ(fetch(server.url("/hop1"))->title, "far");
}

TEST_F(LinkPreviewFetch, AHugePageStopsAtOneMebibyte) {
  // The title is in the first chunk and the rest is filler, so a reader that stops early still
  // finds it.
  TestPageServer::Answer big{200, "text/html", "<title>Huge</title>", {}, 50ll << 20};
  server.route("/big", big);
  const auto preview = fetch(server.url("/big"));
  ASSERT_TRUE(preview) << "the head is in the first mebibyte";
  EXPECT_EQ(preview->title, "Huge");
  // The server fills the socket a little ahead of the client; far from 50 MB.
  EXPECT_LT(server.endlessSent(), 8ll << 20);
}

} // namespace
