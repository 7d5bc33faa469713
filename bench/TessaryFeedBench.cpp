// Parse and verify a signed 4 MiB update feed, as the update check does before it selects a
// release. Anchor: SHA-256 of the same bytes, measured in the same run.
#include "ReleaseSigner.h"

#include "core/CanonicalJson.h"
#include "core/Json.h"
#include "core/ReleaseIndex.h"

#include <QCryptographicHash>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace tessary;

namespace {

// Items are added until their encoded sizes sum to at least 4,190,208 bytes (4 MiB less 4 KiB), so
// the last one may overshoot by part of its length. The sum leaves out the index's own fields and
// the signature, which the returned document also carries.
QByteArray makeFeed(const releasesign::SigningKey &key) {
  ReleaseIndex index;
  index.appName = QStringLiteral("Tallowmark");
  qsizetype size = 0;
  for (int i = 0; size < 4 * 1024 * 1024 - 4096; ++i) {
    ReleaseIndexItem item;
    // The two numbers are i split at 100, so no version repeats: i = 1234 gives 1.12.34 with build
    // number 1235.
    item.version = QStringLiteral("1.%1.%2").arg(i / 100).arg(i % 100);
    item.buildNumber = i + 1;
    item.platform = i % 3 == 0 ? QStringLiteral("macos") : QStringLiteral("linux");
    item.channel = i % 5 == 0 ? QStringLiteral("beta") : QStringLiteral("stable");
    item.release =
        Url::parse(QStringLiteral("https://updates.example.org/releases/%1/release.json").arg(item.version));
    // With the divisors 3, 5 and 7, the mix of platform, channel and rollout repeats every 105
    // items; item 0 is a macos beta with a rollout.
    if (i % 7 == 0)
      item.rollout = ReleaseRollout{50, QStringLiteral("salt-%1").arg(i)};
    // The extra byte stands for the comma between array elements.
    size += encodeJson(item.toJson()).size() + 1;
    index.items.append(item);
  }
  return releasesign::documentBytes(releasesign::signIndex(index, key));
}

// Sorts its own copy, so the caller's samples keep their order. Needs at least one sample; with 21
// it takes index 10, the true middle.
double medianMs(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

} // namespace

int main() {
  const releasesign::SigningKey key = releasesign::SigningKey::generate();
  const NormalizedReleaseKeys keys = normalizeReleasePublicKeys({{key.keyId(), key.publicKeyBase64()}});
  const QByteArray feed = makeFeed(key);
  const Ed25519ReleaseIndexSignatureVerifier verifier(keys);
  std::vector<double> check, anchor;
  std::size_t items = 0;
  for (int round = 0; round < 21; ++round) {
    // The timed span covers parsing the text, building the index and verifying it, so each round
    // starts again from the raw bytes.
    auto start = std::chrono::steady_clock::now();
    const ReleaseIndex index = ReleaseIndex::fromJson(parseJson(feed));
    if (!verifier.verify(index)) {
      std::fprintf(stderr, "the feed did not verify\n");
      return 1;
    }
    items = index.items.size();
    check.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    start = std::chrono::steady_clock::now();
    const QByteArray digest = QCryptographicHash::hash(feed, QCryptographicHash::Sha256);
    anchor.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (digest.isEmpty())
      return 1;
  }
  std::printf("feed: %lld bytes, %zu items\n", static_cast<long long>(feed.size()), items);
  std::printf("parse + verify: median %.1f ms, fastest %.1f ms (21 rounds)\n", medianMs(check),
              *std::min_element(check.begin(), check.end()));
  std::printf("anchor, SHA-256 of the same bytes: median %.1f ms, fastest %.1f ms\n", medianMs(anchor),
              *std::min_element(anchor.begin(), anchor.end()));
  return 0;
}
