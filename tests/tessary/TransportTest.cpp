// The transports against the test feed server over loopback HTTPS, and the file transport.
#include "TestFeedServer.h"

#include "Waits.h"
#include "core/Errors.h"
#include "io/FileUpdateTransport.h"
#include "io/HttpUpdateTransport.h"
#include "platform/http/HttpClient.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace tessary;
using testfeed::Route;

namespace {

// Downloads scripted answers into a temporary folder and compares the file, the error text, the
// progress reports and the requests the server logged. A test sets a route on the server, runs a
// download through the fixture, then looks at what is left on disk: the destination, the ".part"
// file and its ".validator". Files planted beforehand stand for an earlier, broken download.
// Routes, request log, recorded pauses and files last for a whole test, so later steps use new
// paths, clear the pauses or count from a remembered position. The file transport is tested at the
// end without a server.
class Transport : public ::testing::Test {
protected:
  // The server starts first, then the client is given its certificate authority, which the HTTPS
  // connections need. The 1500 ms limit is the "1.5 s" that the stall message is expected to name.
  void SetUp() override {
    m_server.start();
    m_client.addAuthorities({m_server.certificates().authority});
    m_http.setInactivityTimeout(std::chrono::milliseconds(1500));
  }

  // Runs one download; the text of its error, or empty on success.
  QString fetch(const QString &path, qint64 limit, DownloadOptions options = {}) {
    const QString uri = m_server.url(path);
    try {
      testsupport::waitFor(m_http.downloadBounded(uri, destination(), limit, options));
      return {};
    } catch (const TessaryError &error) {
      // The text alone loses the type of the error, so the exception is kept for tests that
      // rethrow it. A later success does not clear it.
      m_lastError = std::current_exception();
      return error.message();
    }
  }

  QString destination() const { return m_dir.filePath("out/file.bin"); }
  // Must match the name the transport itself uses, because tests plant this file to force a resume
  // and look for it after a failure.
  QString part() const { return destination() + ".part"; }
  // A file that is missing or cannot be opened reads as empty, so comparing with an empty array
  // does not prove that the file exists.
  QByteArray read(const QString &path) const {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // Creates the folder first, since "out" does not exist in a new temporary folder. Existing
  // content is replaced. A failed ASSERT_TRUE leaves this helper but not the calling test.
  void write(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  QString uri(const QString &path) const { return m_server.url(path); }

  QTemporaryDir m_dir;
  testfeed::TestFeedServer m_server{std::chrono::seconds(60)};
  platform::http::HttpClient m_client;
  std::vector<std::chrono::milliseconds> m_pauses;
  // The pause function notes the delay and returns at once, so retries cost no waiting and their
  // schedule can be compared. The transport holds a pointer to m_client, which is declared earlier
  // and so outlives it.
  HttpUpdateTransport m_http{&m_client, UpdateRetryPolicy{},
                             [this](std::chrono::milliseconds delay) -> QCoro::Task<void> {
                               m_pauses.push_back(delay);
                               co_return;
                             }};
  std::exception_ptr m_lastError;
};

const QByteArray kBody = QByteArray(5000, 'b');

// Every 4-byte word holds its own offset: a piece written twice, dropped or out of order shows.
QByteArray numbered(qint64 size) {
  // The buffer can start uninitialized because the loop writes all of it. The last copy is cut to
  // what remains: a size of 3146962 leaves 2 bytes for it.
  QByteArray bytes(size, Qt::Uninitialized);
  for (qint64 i = 0; i < size; i += 4) {
    const quint32 word = quint32(i);
    std::memcpy(bytes.data() + i, &word, std::min<qint64>(4, size - i));
  }
  return bytes;
}

Route body(const QByteArray &bytes = kBody) {
  Route route;
  route.body = bytes;
  return route;
}

} // namespace

TEST_F(Transport, DeliversTheBodyAsSent) {
  m_server.setRoute("/ok", body());
  std::vector<std::pair<qint64, std::optional<qint64>>> progress;
  DownloadOptions options;
  options.onProgress = [&](std::int64_t received, std::optional<std::int64_t> total) {
    progress.emplace_back(received, total);
  };
  // The limit equals the body size, so this also shows that a body of exactly the limit is
  // accepted.
  EXPECT_EQ(fetch("/ok", 5000, options), "");
  EXPECT_EQ(read(destination()), kBody);
  EXPECT_FALSE(QFile::exists(part()));
  // Nothing asks for an encoding, so nothing is decoded behind the limits' back.
  EXPECT_EQ(m_server.requests().last().acceptEncoding, "");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(qint64(5000), std::optional<qint64>(5000)));
  // Many reads and writes, landing in order.
  const QByteArray large = numbered(3 * 1024 * 1024 + 1234);
  m_server.setRoute("/large", body(large));
  progress.clear();
  EXPECT_EQ(fetch("/large", large.size(), options), "");
  EXPECT_TRUE(read(destination()) == large);
  // Pairs compare by received bytes first, so a count that went backwards would fail here, while a
  // repeated one passes.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(qint64(large.size()), std::optional<qint64>(large.size())));
  // A limit of 0 accepts an empty body.
  m_server.setRoute("/empty", body(QByteArray()));
  EXPECT_EQ(fetch("/empty", 0), "");
  EXPECT_EQ(read(destination()), QByteArray());
}

TEST_F(Transport, SizeLimits) {
  m_server.setRoute("/declared", body());
  // The server declares 5000 bytes, so the message can name the full size. Neither file may be
  // left behind.
  EXPECT_EQ(fetch("/declared", 4096),
            "Update download from " + uri("/declared") + " exceeds the 4096-byte limit (5000 bytes).");
  EXPECT_FALSE(QFile::exists(part()));
  EXPECT_FALSE(QFile::exists(destination()));

  Route undeclared = body();
  // With no declared length the excess shows up only while bytes arrive. The count at that moment
  // depends on how the reads fall, so just the start of the message is compared.
  undeclared.noLength = true;
  m_server.setRoute("/undeclared", undeclared);
  write(destination(), "older");
  EXPECT_TRUE(
      fetch("/undeclared", 4096)
          .startsWith("Update download from " + uri("/undeclared") + " exceeds the 4096-byte limit ("));
  EXPECT_FALSE(QFile::exists(part()));
  EXPECT_FALSE(QFile::exists(destination())); // a size limit removes the destination too

  Route endless;
  // This body has no end, so the download can finish only by being stopped at the limit.
  endless.endless = true;
  m_server.setRoute("/endless", endless);
  EXPECT_TRUE(fetch("/endless", 1000000).contains("exceeds the 1000000-byte limit"));

  // The part left on disk is already 5000 bytes against a limit of 4096. The call must fail from
  // that alone, without sending a request, and delete the part.
  write(part(), QByteArray(5000, 'p'));
  m_server.setRoute("/big-part", body());
  EXPECT_EQ(fetch("/big-part", 4096),
            "Update download from " + uri("/big-part") + " exceeds the 4096-byte limit (5000 bytes).");
  EXPECT_EQ(m_server.requestCount("/big-part"), 0);
  EXPECT_FALSE(QFile::exists(part()));

  try {
    // Called directly rather than through fetch, because the check needs the argument's name from
    // the ArgumentError and not its message.
    testsupport::waitFor(m_http.downloadBounded(uri("/ok"), destination(), -1, {}));
    ADD_FAILURE() << "a negative limit was accepted";
  } catch (const ArgumentError &error) {
    EXPECT_EQ(error.name(), "maximumBytes");
  }
}

TEST_F(Transport, RetriesWithPauses) {
  Route unavailable = body();
  // The one listed status answers all three requests.
  unavailable.statuses = {503};
  m_server.setRoute("/503", unavailable);
  EXPECT_EQ(fetch("/503", 10000), "Failed to download " + uri("/503") + ": HTTP 503");
  EXPECT_EQ(m_server.requestCount("/503"), 3);
  // Three attempts have two pauses between them, the second twice as long as the first.
  EXPECT_EQ(m_pauses, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500),
                                                              std::chrono::milliseconds(1000)}));
  // Cleared so that the empty list checked below speaks for the 404 alone.
  m_pauses.clear();

  Route missing = body();
  // Unlike 503, a 404 is final: one request and no pause.
  missing.statuses = {404};
  m_server.setRoute("/404", missing);
  write(destination(), "older");
  EXPECT_EQ(fetch("/404", 10000), "Failed to download " + uri("/404") + ": HTTP 404");
  EXPECT_EQ(m_server.requestCount("/404"), 1);
  EXPECT_TRUE(m_pauses.empty());
  EXPECT_EQ(read(destination()), "older"); // survives a failure that is no size limit

  Route flaky = body();
  // The first two answers break off after 100 bytes and the third is complete, which makes three
  // requests. This route does not honour ranges, so the full body must replace the bytes kept from
  // the cuts, not follow them.
  flaky.closeAfter = 100;
  flaky.faultyRequests = 2;
  m_server.setRoute("/flaky", flaky);
  EXPECT_EQ(fetch("/flaky", 10000), "");
  EXPECT_EQ(read(destination()), kBody); // a server that ignores the range sends it all again
  EXPECT_EQ(m_server.requestCount("/flaky"), 3);

  Route endless500;
  // The error body does not end either, so the transport must act on the status without reading
  // the body through.
  endless500.endless = true;
  endless500.statuses = {500};
  m_server.setRoute("/endless-500", endless500);
  EXPECT_EQ(fetch("/endless-500", 10000), "Failed to download " + uri("/endless-500") + ": HTTP 500");
  EXPECT_EQ(m_server.requestCount("/endless-500"), 3);

  Route wrongLength = body();
  // The server promises 6000 bytes but has 5000, so each attempt ends 1000 short.
  wrongLength.declaredLength = 6000;
  m_server.setRoute("/short", wrongLength);
  EXPECT_TRUE(fetch("/short", 10000).startsWith("Failed to download " + uri("/short") + ": "));
  // The first attempt moved the download on, so it is not one of the three.
  EXPECT_EQ(m_server.requestCount("/short"), 4);
  // The message only has a fixed beginning here, so the type is what shows that a body ending
  // early counts as a connection failure.
  EXPECT_THROW(std::rethrow_exception(m_lastError), SocketError);
}

TEST_F(Transport, Resume) {
  // The old bytes are "a" and the served ones "z", so the joined file shows where the two meet.
  write(part(), QByteArray(1000, 'a'));
  Route resumed = body(QByteArray(1000, 'z'));
  // The range continues exactly at the 1000 bytes on disk. As no length is sent, the total of 2000
  // reported below can come only from this header.
  resumed.contentRange = "bytes 1000-1999/2000";
  resumed.noLength = true;
  m_server.setRoute("/resume", resumed);
  std::vector<std::pair<qint64, std::optional<qint64>>> progress;
  DownloadOptions options;
  options.onProgress = [&](std::int64_t received, std::optional<std::int64_t> total) {
    progress.emplace_back(received, total);
  };
  EXPECT_EQ(fetch("/resume", 2000, options), "");
  EXPECT_EQ(read(destination()), QByteArray(1000, 'a') + QByteArray(1000, 'z'));
  EXPECT_EQ(m_server.requests().last().range, "bytes=1000-");
  ASSERT_FALSE(progress.empty());
  // Progress counts the bytes already on disk, so even the first report is above 1000.
  EXPECT_GT(progress.front().first, 1000);
  EXPECT_EQ(progress.front().second, 2000);

  write(part(), QByteArray(1000, 'a'));
  // This answer carries the whole body and no Content-Range, although a part exists. Appending it
  // would give 6000 bytes, so the part must be replaced.
  m_server.setRoute("/whole", body());
  EXPECT_EQ(fetch("/whole", 10000), "");
  EXPECT_EQ(read(destination()), kBody);

  // Each row breaks one rule for a resume at 1000: the range starts at 0, the declared length is
  // 500 for a range of 1000 bytes, the end 2000 lies past the last valid position 1999, or the
  // unit is not bytes.
  const struct {
    const char *range;
    std::optional<qint64> length;
    const char *message;
  } bad[] = {
      {"bytes 0-999/2000", std::nullopt, "Invalid Content-Range for "},
      {"bytes 1000-1999/2000", 500, "Invalid Content-Range length for "},
      {"bytes 1000-2000/2000", std::nullopt, "Invalid Content-Range for "},
      {"items 1000-1999/2000", std::nullopt, "Invalid Content-Range for "},
  };
  int n = 0;
  for (const auto &c : bad) {
    // Each case has its own path, so its request count starts at zero.
    const QString path = QStringLiteral("/bad-range-%1").arg(++n);
    write(part(), QByteArray(1000, 'a'));
    Route route = body(QByteArray(1000, 'z'));
    route.contentRange = c.range;
    route.declaredLength = c.length;
    route.noLength = !c.length;
    m_server.setRoute(path, route);
    EXPECT_EQ(fetch(path, 10000), c.message + uri(path) + ": " + c.range);
    // A wrong range is not retried, and the part is deleted so that the next call cannot build on
    // it.
    EXPECT_EQ(m_server.requestCount(path), 1) << c.range;
    EXPECT_FALSE(QFile::exists(part()));
  }

  // A refused range starts the download again from nothing.
  write(part(), kBody + "stale");
  // The part holds 5005 bytes and the resource 5000, so a request to continue at 5005 cannot be
  // met. The second request therefore carries no range.
  Route complete = body();
  complete.honourRange = true;
  m_server.setRoute("/416", complete);
  EXPECT_EQ(fetch("/416", 10000), "");
  EXPECT_EQ(read(destination()), kBody);
  ASSERT_EQ(m_server.requestCount("/416"), 2);
  EXPECT_EQ(m_server.requests().last().range, "");
}

TEST_F(Transport, ResumeKeepsThePartAndChecksItsVersion) {
  const QByteArray first = numbered(6000);
  // Cut after 1000 bytes, then unavailable: the call fails, what it got stays.
  Route cut = body(first);
  cut.closeAfter = 1000;
  // The first answer is 200 and is cut, and the ones after it are 503.
  cut.statuses = {200, 503};
  cut.etag = "\"v1\"";
  m_server.setRoute("/cut", cut);
  EXPECT_EQ(fetch("/cut", first.size()), "Failed to download " + uri("/cut") + ": HTTP 503");
  EXPECT_EQ(read(part()), first.left(1000));
  // The entity tag is stored with its quotes beside the part, so a later call can tell whether the
  // resource is still the same.
  EXPECT_EQ(read(part() + ".validator"), "\"v1\"");
  EXPECT_FALSE(QFile::exists(destination()));

  // The next call resumes it; cut on every answer, it still gets there while each one adds.
  Route resumable = cut;
  // The cut after 1000 bytes stays in force. From 1000 to 6000 that takes at least five answers,
  // more than the three attempts allowed without progress.
  resumable.statuses.clear();
  resumable.honourRange = true;
  m_server.setRoute("/cut", resumable);
  // The path was already requested above, so the new requests are taken from this position in the
  // log.
  const int before = m_server.requests().size();
  EXPECT_EQ(fetch("/cut", first.size()), "");
  EXPECT_TRUE(read(destination()) == first);
  EXPECT_FALSE(QFile::exists(part()));
  EXPECT_FALSE(QFile::exists(part() + ".validator"));
  const QList<testfeed::LoggedRequest> asked = m_server.requests().mid(before);
  ASSERT_GE(asked.size(), 5);
  EXPECT_EQ(asked.first().range, "bytes=1000-");
  // Dropping the six characters of "bytes=" and the final dash turns "bytes=1000-" into 1000. The
  // offsets must rise strictly from one request to the next.
  for (int i = 1; i < asked.size(); ++i)
    EXPECT_GT(asked[i].range.mid(6).chopped(1).toLongLong(),
              asked[i - 1].range.mid(6).chopped(1).toLongLong())
        << "never again from the start";

  // The resource changed since the ".part" file began: its bytes are dropped, not continued.
  write(part(), first.left(1000));
  write(part() + ".validator", "\"v1\"");
  // Both versions have 6000 bytes and differ only in the first four. A file wrongly continued from
  // the old part would have the right size, so the content comparison is what exposes it.
  const QByteArray second = numbered(6000).replace(0, 4, "v2v2");
  Route changed = body(second);
  changed.honourRange = true;
  changed.etag = "\"v2\"";
  m_server.setRoute("/changed", changed);
  EXPECT_EQ(fetch("/changed", second.size()), "");
  EXPECT_TRUE(read(destination()) == second);
  // The first answer reveals the new tag, and the second request fetches everything without a
  // range.
  ASSERT_EQ(m_server.requestCount("/changed"), 2);
  EXPECT_EQ(m_server.requests().last().range, "");
}

TEST_F(Transport, ASlowLinkCutTwiceCompletes) {
  const QByteArray artifact = numbered(64 * 1024);
  const QByteArray digest = QCryptographicHash::hash(artifact, QCryptographicHash::Sha256);
  const struct {
    const char *path;
    bool honourRange;
    qint64 bytesPerSecond;
  } cases[] = {
      {"/slow", true, 8 * 1024},
      // Refused ranges: each attempt starts again from nothing.
      {"/no-ranges", false, 0},
  };
  for (const auto &c : cases) {
    Route route = body(artifact);
    route.bytesPerSecond = c.bytesPerSecond;
    route.honourRange = c.honourRange;
    // The first two answers stop after 20000 bytes and the third runs to the end, hence the three
    // requests expected below.
    route.closeAfter = 20000;
    route.faultyRequests = 2;
    m_server.setRoute(c.path, route);
    const int before = m_server.requests().size();
    std::vector<std::pair<qint64, std::optional<qint64>>> progress;
    DownloadOptions options;
    options.onProgress = [&](std::int64_t received, std::optional<std::int64_t> total) {
      progress.emplace_back(received, total);
    };
    EXPECT_EQ(fetch(c.path, artifact.size(), options), "") << c.path;
    EXPECT_EQ(QCryptographicHash::hash(read(destination()), QCryptographicHash::Sha256), digest) << c.path;
    const QList<testfeed::LoggedRequest> asked = m_server.requests().mid(before);
    ASSERT_EQ(asked.size(), 3) << c.path;
    // Each cut keeps what came; with ranges honoured, each resume starts further on.
    const auto from = [](const testfeed::LoggedRequest &r) { return r.range.mid(6).chopped(1).toLongLong(); };
    // The first request has no range because a finished download leaves no part for the next case
    // to pick up.
    EXPECT_EQ(asked[0].range, "");
    EXPECT_TRUE(asked[1].range.startsWith("bytes=")) << c.path;
    EXPECT_TRUE(asked[2].range.startsWith("bytes=")) << c.path;
    // A server that ignores ranges sends the body from the start again, so the offset asked for
    // need not grow in that case.
    if (c.honourRange) {
      EXPECT_GT(from(asked[2]), from(asked[1]));
    }
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().first, artifact.size());
  }
}

TEST_F(Transport, StallsTricklesRedirectsAndEncodings) {
  Route stall = body();
  // Headers arrive but no body, so each of the three attempts waits out the full 1.5 s.
  stall.stallAfterHeaders = true;
  m_server.setRoute("/stall", stall);
  EXPECT_EQ(fetch("/stall", 10000), "No data from " + uri("/stall") + " for 1.5 s.");
  EXPECT_EQ(m_server.requestCount("/stall"), 3);

  Route trickle = body();
  // A piece every 20 ms keeps the inactivity limit from firing, so the 600 ms deadline is what
  // ends this download.
  trickle.trickleEvery = std::chrono::milliseconds(20);
  m_server.setRoute("/trickle", trickle);
  DownloadOptions bounded;
  bounded.deadline = std::chrono::milliseconds(600);
  EXPECT_EQ(fetch("/trickle", 10000, bounded), "Download of " + uri("/trickle") + " did not finish in time.");
  // Without a total, a trickle that escapes the inactivity time-out fails on the minimum rate.
  m_http.setMinimumRate({100000, std::chrono::milliseconds(300)});
  m_server.setRoute("/trickle-2", trickle);
  EXPECT_EQ(fetch("/trickle-2", 10000),
            "Download of " + uri("/trickle-2") + " was slower than 100000 bytes a second.");
  // Being too slow is retried like a stall.
  EXPECT_EQ(m_server.requestCount("/trickle-2"), 3);
  // Lifts the rate again so that it does not apply to the downloads below.
  m_http.setMinimumRate({});

  Route redirect;
  // The target is plain http. The refusal is final, so a single request is logged.
  redirect.redirectTo = "http://127.0.0.1:1/app-archive.json";
  m_server.setRoute("/redirect", redirect);
  EXPECT_EQ(fetch("/redirect", 10000), "Refused a redirect of " + uri("/redirect") +
                                           ": 127.0.0.1 redirected to an address that is not https.");
  EXPECT_EQ(m_server.requestCount("/redirect"), 1);

  Route compressed = body();
  compressed.gzip = true;
  m_server.setRoute("/gzip", compressed);
  EXPECT_EQ(fetch("/gzip", 10000), "");
  EXPECT_TRUE(read(destination()).startsWith("\x1f\x8b")); // stored as sent, never inflated
}

TEST(FileTransport, Cases) {
  QTemporaryDir dir;
  FileUpdateTransport file;
  // The folder "out" does not exist yet, so the copy succeeds only if the transport creates it.
  const QString destination = dir.filePath("out/copy.bin");
  const QString source = dir.filePath("source.bin");
  {
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kBody);
  }
  testsupport::waitFor(file.downloadBounded("file://" + source, destination, 5000, {}));
  QFile copy(destination);
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), kBody);
  // Closed so that the same QFile can be opened again after the next download has replaced the
  // file.
  copy.close();
  // Several pieces, in order.
  const QByteArray large = numbered(3 * 1024 * 1024 + 1234);
  {
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(large);
  }
  std::vector<qint64> received;
  DownloadOptions options;
  options.onProgress = [&](std::int64_t bytes, std::optional<std::int64_t>) { received.push_back(bytes); };
  testsupport::waitFor(file.downloadBounded("file://" + source, destination, large.size(), options));
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_TRUE(copy.readAll() == large);
  copy.close();
  // Progress is reported after each mebibyte and once more for the remaining 1234 bytes, which
  // gives 3146962 at the end.
  EXPECT_EQ(received, (std::vector<qint64>{1048576, 2097152, 3145728, large.size()}));
  {
    // Back to 5000 bytes, which the limit of 4999 below must miss by one.
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kBody);
  }

  auto message = [&](const QString &uri, qint64 limit) -> QString {
    try {
      testsupport::waitFor(file.downloadBounded(uri, destination, limit, {}));
      return {};
    } catch (const TessaryError &error) {
      return error.message();
    }
  };
  EXPECT_EQ(message("file://" + dir.filePath("missing"), 10), "Update file not found");
  EXPECT_EQ(message("file://" + source, 4999),
            "Update download from file://" + source + " exceeds the 4999-byte limit (5000 bytes).");
  // The copy from the download before was still there, so this shows that the file transport also
  // removes the destination when the size limit is exceeded.
  EXPECT_FALSE(QFile::exists(destination));
  EXPECT_EQ(message("https://h/x", 10), "File transport cannot fetch https.");

  // No client is needed, since both calls below are refused for their scheme alone.
  HttpUpdateTransport http(nullptr);
  CompositeUpdateTransport composite(http, file);
  try {
    testsupport::waitFor(composite.downloadBounded("ftp://h/x", destination, 10, {}));
    ADD_FAILURE();
  } catch (const UnsupportedOperationError &error) {
    EXPECT_EQ(error.message(), "Unsupported update URL scheme: ftp");
  }
  try {
    testsupport::waitFor(http.downloadBounded("file:///x", destination, 10, {}));
    ADD_FAILURE();
  } catch (const UnsupportedOperationError &error) {
    EXPECT_EQ(error.message(), "HTTP transport cannot fetch file.");
  }
}
