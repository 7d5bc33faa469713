// Link previews of one-to-one messages: whether the data settings allow a fetch, the page
// fetch itself (one HTTP client kept for the process, redirects checked hop by hop, 8 s for the
// whole exchange, at most 1 MiB read, exactly the two request headers named), and the cache of every answer,
// failures included, for the process's life. No request goes to a loopback, private, link-local or
// unique-local address.
#pragma once

#include "base/ViewModels.h"
#include "platform/http/HttpClient.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QHostAddress;

namespace tallowmark {

enum class FetchDecision { allow, suppressedByData, disabled };

class LinkPreviewService : public QObject {
  Q_OBJECT
public:
  static constexpr int kTimeoutMs = 8000;
  static constexpr int kMaxRedirects = 5;
  static constexpr qint64 kMaxPageBytes = 1 << 20;
  static constexpr qint64 kMaxImageBytes = 4 << 20;
  static constexpr int kMaxChars = 262144;
  // Images larger than this in either side are not decoded; larger ones than kImageWidth are
  // decoded scaled down.
  static constexpr int kMaxImageSide = 8192;
  static constexpr int kImageWidth = 1120;

  static LinkPreviewService &instance();

  FetchDecision decide(bool media);
  // The cached entry, or a fetch whose answer (also none) is cached. Never fails.
  QCoro::Task<std::optional<LinkPreview>> fetch(QString url);
  std::optional<LinkPreview> cached(const QString &url) const;
  bool isCached(const QString &url) const;

  // A preview's image, under the same address rules, decoded within size limits; a null image
  // when it failed. Cached like pages.
  QCoro::Task<QImage> fetchImage(QString url);
  bool isImageCached(const QString &url) const { return m_images.contains(url); }
  QImage cachedImage(const QString &url) const { return m_images.value(url); }

  // Whether the address may be contacted: none of loopback, private, link-local, unique-local,
  // multicast or unspecified (loopback only with the test switch).
  static bool isPublicAddress(const QHostAddress &address);

  // Test switch: lets requests reach loopback (the tests' local server). Nothing in the
  // application calls it.
  static void setAllowLoopbackForTesting(bool allow);
  // Test hooks: the connection kinds as if the platform reported them, and a fresh state.
  void setConnectionKindsForTesting(std::optional<QStringList> kinds);
  std::optional<QStringList> connectionKinds() const { return m_kinds; }
  void resetForTesting();

signals:
  // An entry was written.
  void cachedChanged(const QString &url);

private:
  struct Body {
    int status = 0;
    QByteArray contentType;
    QByteArray data;
    bool ok = false;
  };

  LinkPreviewService() = default;
  void startConnectivityWatch();
  bool countsAsCellular() const;
  QCoro::Task<std::optional<LinkPreview>> uncachedFetch(QString url);
  // GET with redirects followed by hand (each target checked again), within one deadline.
  QCoro::Task<Body> guardedGet(QUrl url, QByteArray accept, qint64 maxBytes);
  platform::http::HttpClient *client();

  std::unique_ptr<platform::http::HttpClient> m_client;
  QHash<QString, std::optional<LinkPreview>> m_cache;
  QHash<QString, QImage> m_images;
  std::optional<QStringList> m_kinds;
  bool m_watchStarted = false;
};

} // namespace tallowmark
