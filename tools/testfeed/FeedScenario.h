// Signed feed trees for the test feed server: a good release and the ways an attacker or a
// broken publisher can spoil one.
#pragma once

#include "ReleaseSigner.h"
#include "TestFeedServer.h"

#include "core/ReleaseDescriptor.h"
#include "core/ReleaseIndex.h"

#include <QByteArray>
#include <QString>

namespace tessary::testfeed {

class FeedScenario {
public:
  FeedScenario(TestFeedServer &server, releasesign::SigningKey key,
               QString platform = QStringLiteral("linux"));

  const releasesign::SigningKey &key() const { return m_key; }
  ReleasePublicKeyTable trustedKeys() const;
  QString feedUrl() const { return m_server.url(QStringLiteral("/app-archive.json")); }
  static QString packageId() { return QStringLiteral("org.tallowmark.desktop"); }

  // A valid zip descriptor of this version whose artifact is `artifact`, served at
  // "/<version>/artifact.zip".
  ReleaseDescriptor descriptor(const QString &version, std::int64_t build, const QByteArray &artifact) const;
  ReleaseIndexItem item(const QString &version, std::int64_t build) const;
  ReleaseIndex feed(const QList<ReleaseIndexItem> &items) const;

  // Signed with the scenario's key and served at "/app-archive.json".
  void serveFeed(const ReleaseIndex &index);
  // Served at "/<version>/release.json", signed unless `sign` is false.
  void serveDescriptor(const QString &version, const ReleaseDescriptor &descriptor, bool sign = true);
  void serveArtifact(const QString &version, const QByteArray &artifact);
  // The feed, descriptor and artifact of one good release.
  void serveRelease(const QString &version, std::int64_t build, const QByteArray &artifact);

  static QString descriptorPath(const QString &version) { return "/" + version + "/release.json"; }
  static QString artifactPath(const QString &version) { return "/" + version + "/artifact.zip"; }

private:
  TestFeedServer &m_server;
  releasesign::SigningKey m_key;
  QString m_platform;
};

} // namespace tessary::testfeed
