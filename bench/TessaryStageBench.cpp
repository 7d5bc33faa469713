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
#include <ctime>
#include <vector>

using namespace tessary;

namespace {

// `openssl speed` divides by the CPU time it spent in user mode unless told `-elapsed`: without
// it, time the process waited for a CPU another process held is not counted.
double opensslSha256MBs(bool elapsed) {
  QStringList arguments{"speed"};
  if (elapsed)
    arguments << "-elapsed";
  arguments.append({"-evp", "sha256", "-bytes", "16384", "-seconds", "1"});
  QProcess process;
  process.start("openssl", arguments);
  process.waitForFinished(60000);
  const QString out = QString::fromUtf8(process.readAllStandardOutput());
  // "sha256   123456.78k" — thousands of bytes per second.
  const QRegularExpressionMatch m = QRegularExpression(R"(sha256\s+([0-9.]+)k)").match(out);
  return m.hasMatch() ? m.captured(1).toDouble() * 1000 / 1e6 : 0;
}

double threadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

struct Series {
  std::vector<double> values;
  double median() {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }
  double fastest() { return *std::max_element(values.begin(), values.end()); }
};

void compare(const char *clock, Series &ours, const char *anchor, Series &openssl) {
  const double medians = 100 * ours.median() / openssl.median();
  std::printf("  %s: ours median %.0f MB/s (fastest %.0f); %s median %.0f MB/s (fastest %.0f); "
              "ratio of the medians %.0f %%, of the fastest %.0f %%\n",
              clock, ours.median(), ours.fastest(), anchor, openssl.median(), openssl.fastest(), medians,
              100 * ours.fastest() / openssl.fastest());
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
  // Alternating rounds. Each side is measured on both clocks against the anchor on the same
  // clock: elapsed time (the machine is shared, so it counts the waits for a CPU) and CPU time
  // (ours in user and kernel mode, as it includes copying the file out of the page cache).
  constexpr int kRounds = 9;
  constexpr double kArtifactMB = 512.0 * 1048576 / 1e6;
  Series oursElapsed, oursCpu, opensslElapsed, opensslCpu;
  QElapsedTimer clock;
  for (int round = 0; round < kRounds; ++round) {
    const double cpu = threadCpuSeconds();
    clock.start();
    sha256OfFile(artifact);
    oursElapsed.values.push_back(kArtifactMB / (clock.nsecsElapsed() / 1e9));
    oursCpu.values.push_back(kArtifactMB / (threadCpuSeconds() - cpu));
    opensslElapsed.values.push_back(opensslSha256MBs(true));
    opensslCpu.values.push_back(opensslSha256MBs(false));
  }
  std::printf("SHA-256 of a 512 MiB artifact against openssl speed -evp sha256 (16 KiB), %d rounds:\n",
              kRounds);
  compare("elapsed time", oursElapsed, "openssl speed -elapsed", opensslElapsed);
  compare("CPU time", oursCpu, "openssl speed", opensslCpu);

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
