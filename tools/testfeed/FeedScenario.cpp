/*
 * Builds an index, descriptors and archives for chosen versions and installs them as routes on a
 * TestFeedServer, signing with one key. The documents link to each other through m_server.url(),
 * which contains the port, so the server has to be started before item() or descriptor() is
 * called. A client goes from the index to the descriptor and from there to the artifact. The
 * server is held by reference and must outlive the scenario.
 */
#include "FeedScenario.h"

#include "core/CanonicalJson.h"

namespace tessary::testfeed {

FeedScenario::FeedScenario(TestFeedServer &server, releasesign::SigningKey key, QString platform)
    : m_server(server), m_key(std::move(key)), m_platform(std::move(platform)) {}

ReleasePublicKeyTable FeedScenario::trustedKeys() const {
  return {{m_key.keyId(), m_key.publicKeyBase64()}};
}

ReleaseDescriptor FeedScenario::descriptor(const QString &version, std::int64_t build,
                                           const QByteArray &artifact) const {
  ReleaseDescriptor d;
  d.schemaVersion = 3;
  d.packageId = packageId();
  d.appName = QStringLiteral("tallowmark");
  d.version = version;
  d.buildNumber = build;
  d.platform = m_platform;
  d.artifact.kind = QStringLiteral("zip");
  d.artifact.url = Url::parse(m_server.url(artifactPath(version)));
  // Hash and length come from the bytes passed in, not from what is being served. Serving other
  // bytes through serveArtifact() therefore produces a mismatch.
  d.artifact.sha256 = sha256Hex(artifact);
  d.artifact.length = artifact.size();
  d.install.strategy = QStringLiteral("wholeBundleReplace");
  return d;
}

ReleaseIndexItem FeedScenario::item(const QString &version, std::int64_t build) const {
  ReleaseIndexItem item;
  item.version = version;
  item.buildNumber = build;
  item.platform = m_platform;
  item.release = Url::parse(m_server.url(descriptorPath(version)));
  return item;
}

ReleaseIndex FeedScenario::feed(const QList<ReleaseIndexItem> &items) const {
  ReleaseIndex index;
  index.appName = QStringLiteral("Tallowmark");
  index.items = items;
  return index;
}

// The path is fixed, so a second call replaces the first index. To offer two versions at once,
// pass both items in one index.
void FeedScenario::serveFeed(const ReleaseIndex &index) {
  Route route;
  route.body = releasesign::documentBytes(releasesign::signIndex(index, m_key));
  m_server.setRoute(QStringLiteral("/app-archive.json"), route);
}

void FeedScenario::serveDescriptor(const QString &version, const ReleaseDescriptor &descriptor, bool sign) {
  Route route;
  // Signing comes last, so changes the caller made to the descriptor are covered by the signature;
  // with `sign` false it goes out as passed.
  route.body = releasesign::documentBytes(sign ? releasesign::signDescriptor(descriptor, m_key) : descriptor);
  m_server.setRoute(descriptorPath(version), route);
}

void FeedScenario::serveArtifact(const QString &version, const QByteArray &artifact) {
  Route route;
  route.body = artifact;
  m_server.setRoute(artifactPath(version), route);
}

void FeedScenario::serveRelease(const QString &version, std::int64_t build, const QByteArray &artifact) {
  serveFeed(feed({item(version, build)}));
  serveDescriptor(version, descriptor(version, build, artifact));
  serveArtifact(version, artifact);
}

} // namespace tessary::testfeed
