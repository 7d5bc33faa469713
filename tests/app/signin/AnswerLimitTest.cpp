// A website that streams an endless answer: the client, pinned to one CPU that a busy thread
// shares, keeps its memory bounded and ends with the size error long before the deadline. The
// client runs as a child process (this program with --answer-client) so its peak memory is its own.
#include "BusyCpu.h"
#include "SignInTestSupport.h"
#include "TestSite.h"
#include "Waits.h"
#include "platform/http/HttpClient.h"
#include "signin/CallbackPoster.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

using namespace tallowmark;

namespace {

constexpr qint64 kFourGiB = qint64(4) << 30;

int runClient(const QString &url, const QString &caFile) {
  // Share the one CPU with the event loop and the network thread for the whole exchange.
  std::optional<testsupport::BusyThreads> busy(std::in_place, 4);
  platform::http::setTestAuthoritiesForTesting(QSslCertificate::fromPath(caFile));
  QElapsedTimer clock;
  clock.start();
  QString error;
  try {
    const callback::Answer answer =
        testsupport::waitFor(callback::post(QUrl(url), QByteArrayLiteral("{}"), QStringLiteral("127.0.0.1")));
    callback::checkAnswer(answer, QStringLiteral("Signature"), QStringLiteral("127.0.0.1"));
    error = QStringLiteral("(accepted)");
  } catch (const std::exception &e) {
    error = QString::fromUtf8(e.what());
  }
  const qint64 elapsed = clock.elapsed();
  busy.reset();
  std::printf("peak_kib=%lld\nelapsed_ms=%lld\nerror=%s\n",
              static_cast<long long>(testsupport::peakResidentKiB()), static_cast<long long>(elapsed),
              error.toUtf8().constData());
  return 0;
}

} // namespace

TEST(AnswerLimit, EndlessChunkedAnswerStaysSmallAndFailsBeforeTheDeadline) {
  testsite::TestSite site(std::chrono::seconds(60));
  site.start();
  testsite::Reply endless;
  endless.chunkedBytes = kFourGiB;
  site.setReply(endless);
  QTemporaryDir tmp;
  const QString caFile = tmp.filePath(QStringLiteral("ca.pem"));
  {
    QFile ca(caFile);
    ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
    ca.write(site.certificates().authority.toPem());
  }

  QProcess client;
  client.setProcessChannelMode(QProcess::SeparateChannels);
  client.start(QStringLiteral("taskset"),
               {QStringLiteral("-c"), QString::number(testsupport::firstAllowedCpu()),
                QCoreApplication::applicationFilePath(), QStringLiteral("--answer-client"),
                site.url(QStringLiteral("/callback")).toString(), caFile});
  ASSERT_TRUE(client.waitForStarted(5000));
  // The site answers from this thread's event loop, so wait by running it.
  const bool ended = QTest::qWaitFor([&client] { return client.state() == QProcess::NotRunning; }, 45000);
  if (!ended) {
    client.kill();
    client.waitForFinished(3000);
  }
  ASSERT_TRUE(ended) << "the client did not end within 45 s";
  const QString out = QString::fromUtf8(client.readAllStandardOutput());
  qint64 peak = -1, elapsed = -1;
  QString error;
  for (const QString &line : out.split(QLatin1Char('\n'))) {
    if (line.startsWith(QLatin1String("peak_kib=")))
      peak = line.mid(9).toLongLong();
    else if (line.startsWith(QLatin1String("elapsed_ms=")))
      elapsed = line.mid(11).toLongLong();
    else if (line.startsWith(QLatin1String("error=")))
      error = line.mid(6);
  }
  EXPECT_EQ(error, "127.0.0.1 answered with more than 64 KB.") << out.toStdString();
  EXPECT_GT(peak, 0) << out.toStdString();
  EXPECT_LT(peak, 64 * 1024) << "peak memory in KiB";
  EXPECT_GE(elapsed, 0);
  EXPECT_LT(elapsed, callback::kDeadline.count()) << "ms";
  std::printf("client peak %lld KiB, error after %lld ms\n", static_cast<long long>(peak),
              static_cast<long long>(elapsed));
}

int main(int argc, char **argv) {
  signin_test::isolateEnvironment();
  QCoreApplication app(argc, argv);
  if (argc == 4 && QByteArray(argv[1]) == "--answer-client")
    return runClient(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
