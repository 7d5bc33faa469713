// Hashing an artifact and inventorying a stage, each against the system's own tools measured in
// the same run: `openssl speed -evp sha256` (16 KiB blocks) and `find … -exec sha256sum {} +`.
#include "core/FileSafety.h"
#include "core/StageProvenance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tessary;

namespace {

double opensslSha256MBs() {
  QProcess process;
  process.start("openssl", {"speed", "-evp", "sha256", "-bytes", "16384", "-seconds", "1"});
  process.waitForFinished(60000);
  const QString out = QString::fromUtf8(process.readAllStandardOutput());
  // "sha256   123456.78k" — thousands of bytes per second.
  const QRegularExpressionMatch m = QRegularExpression(R"(sha256\s+([0-9.]+)k)").match(out);
  return m.hasMatch() ? m.captured(1).toDouble() * 1000 / 1e6 : 0;
}

} // namespace

int main() {
  QTemporaryDir dir;
  const QString artifact = dir.filePath("artifact.zip");
  {
    QFile file(artifact);
    file.open(QIODevice::WriteOnly);
    QByteArray block(1 << 20, 'a');
    for (int i = 0; i < 512; ++i) {
      block[i % block.size()] = char(i);
      file.write(block);
    }
  }
  sha256OfFile(artifact); // warm the page cache
  // Alternating rounds, the fastest of each: the machine is shared, so the two are compared at
  // their least disturbed.
  std::vector<double> ours, openssl;
  QElapsedTimer clock;
  for (int round = 0; round < 5; ++round) {
    clock.start();
    sha256OfFile(artifact);
    ours.push_back(512.0 * 1048576 / 1e6 / (clock.nsecsElapsed() / 1e9));
    openssl.push_back(opensslSha256MBs());
  }
  std::sort(ours.begin(), ours.end());
  std::sort(openssl.begin(), openssl.end());
  std::printf(
      "SHA-256 of a 512 MiB artifact, 5 rounds: fastest %.0f MB/s (median %.0f); openssl speed -evp sha256 "
      "(16 KiB): fastest %.0f MB/s (median %.0f); ratio of the fastest %.0f %%, of the medians %.0f %%\n",
      ours.back(), ours[2], openssl.back(), openssl[2], 100 * ours.back() / openssl.back(),
      100 * ours[2] / openssl[2]);

  const QString root = dir.filePath("tessary_stage_0f8fad5b-d9cb-469f-a165-70867728950e");
  for (int i = 0; i < 20000; ++i) {
    const QString path = QStringLiteral("%1/tallowmark/lib/d%2/f%3").arg(root).arg(i / 200).arg(i);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(1024 + i % 4096, char(i)));
  }
  inventoryStage(root);
  clock.restart();
  const auto entries = inventoryStage(root);
  const double inventoryMs = clock.nsecsElapsed() / 1e6;
  clock.restart();
  QProcess find;
  find.start("find", {root, "-type", "f", "-exec", "sha256sum", "{}", "+"});
  find.waitForFinished(300000);
  find.readAllStandardOutput();
  const double findMs = clock.nsecsElapsed() / 1e6;
  std::printf("inventory of %lld entries (20,000 files): %.0f ms; find -exec sha256sum: %.0f ms; "
              "speed ratio %.0f %%\n",
              static_cast<long long>(entries.size()), inventoryMs, findMs, 100 * findMs / inventoryMs);
  return 0;
}
