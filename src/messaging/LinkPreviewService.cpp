/*
 * Loads link previews and their images, and decides whether the data settings allow it. fetch and
 * fetchImage answer from a cache kept by address; otherwise both go through guardedGet, which
 * resolves the host, tests every address with isPublicAddress and connects to the first, starting
 * over for each redirect. Page bytes are then decoded to text and parsed, image bytes decoded
 * within size limits. The fetches do not consult decide, so a caller has to ask it first. Caches,
 * connection kinds and the client belong to one object that lives as long as the process.
 */
#include "LinkPreviewService.h"

#include "LinkPreviewParser.h"

#include "settings/SettingsController.h"

#include "platform/http/HttpClient.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QImageReader>
#include <QNetworkInformation>
#include <QPointer>
#include <QStringDecoder>

#include <QCoro/QCoroSignal>

#include <optional>

namespace tallowmark {

namespace {

// Stands outside the object because isPublicAddress is static; resetForTesting leaves it as it is.
bool g_allowLoopback = false;

// The names are those countsAsCellular looks for. An unknown medium gives an empty list, which
// does not count as cellular.
QStringList kindsOf(QNetworkInformation::TransportMedium medium) {
  switch (medium) {
  case QNetworkInformation::TransportMedium::WiFi:
    return {QStringLiteral("wifi")};
  case QNetworkInformation::TransportMedium::Ethernet:
    return {QStringLiteral("ethernet")};
  case QNetworkInformation::TransportMedium::Cellular:
    return {QStringLiteral("mobile")};
  case QNetworkInformation::TransportMedium::Bluetooth:
    return {QStringLiteral("bluetooth")};
  case QNetworkInformation::TransportMedium::Unknown:
    break;
  }
  return {};
}

// Carries a host lookup's answer to the coroutine that waits for it.
class LookupAnswer : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  // Filled before done is emitted, so the coroutine that wakes on the signal finds the list
  // complete.
  QList<QHostAddress> addresses;
signals:
  void done();
};

// Other 3xx codes, such as 304, count as final answers, which the callers drop because they accept
// 200 alone.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isWebScheme(const QUrl &url) {
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// The charset parameter of a content type, or empty.
QByteArray charsetOf(const QByteArray &contentType) {
  // The lower-case copy serves only the search; the value is cut from the original at the same
  // offset, as lowering keeps the length. From text/html; Charset="UTF-8"; x=1 the cut at the
  // semicolon leaves "UTF-8" in its quotes, and the last step removes them.
  const QByteArray lower = contentType.toLower();
  const qsizetype i = lower.indexOf("charset=");
  if (i < 0)
    return {};
  QByteArray value = contentType.mid(i + 8);
  const qsizetype semi = value.indexOf(';');
  if (semi >= 0)
    value.truncate(semi);
  value = value.trimmed();
  // The size test keeps a lone quote from being taken for both the opening and the closing one.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.mid(1, value.size() - 2);
  return value;
}

} // namespace

LinkPreviewService &LinkPreviewService::instance() {
  static auto *service = new LinkPreviewService;
  return *service;
}

void LinkPreviewService::setAllowLoopbackForTesting(bool allow) {
  g_allowLoopback = allow;
}

void LinkPreviewService::setConnectionKindsForTesting(std::optional<QStringList> kinds) {
  // Marked as started so that decide does not overwrite the given kinds with the platform's.
  m_watchStarted = true;
  m_kinds = std::move(kinds);
}

void LinkPreviewService::resetForTesting() {
  m_cache.clear();
  m_images.clear();
  m_kinds.reset();
  m_watchStarted = false;
}

// The order matters: previews switched off win over every data rule, low data mode holds back
// pages as well as media, and the connection is looked at only when downloads are limited to
// Wi-Fi.
FetchDecision LinkPreviewService::decide(bool media) {
  const auto &s = SettingsController::instance();
  if (!s.linkPreviews)
    return FetchDecision::disabled;
  if ((media && !s.mediaAutoDownload) || s.lowDataMode)
    return FetchDecision::suppressedByData;
  if (!s.downloadOnWifiOnly)
    return FetchDecision::allow;
  if (!m_watchStarted)
    startConnectivityWatch();
  return countsAsCellular() ? FetchDecision::suppressedByData : FetchDecision::allow;
}

// Any of the three unmetered kinds outweighs "mobile": mobile with vpn gives false, mobile alone
// true, bluetooth alone false.
bool LinkPreviewService::countsAsCellular() const {
  if (!m_kinds || m_kinds->isEmpty())
    return false;
  for (const char *k : {"wifi", "ethernet", "vpn"})
    if (m_kinds->contains(QLatin1String(k)))
      return false;
  return m_kinds->contains(QStringLiteral("mobile"));
}

// Without a backend the connection is never counted as cellular.
void LinkPreviewService::startConnectivityWatch() {
  // Set before the backend is tried, so a failed load is not repeated at every decision.
  m_watchStarted = true;
  if (!QNetworkInformation::instance() &&
      !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::TransportMedium)) {
    m_kinds.reset();
    return;
  }
  QNetworkInformation *info = QNetworkInformation::instance();
  if (!info || !info->supports(QNetworkInformation::Feature::TransportMedium)) {
    m_kinds.reset();
    return;
  }
  // The signal reports changes only, so the present medium has to be read once here.
  m_kinds = kindsOf(info->transportMedium());
  connect(info, &QNetworkInformation::transportMediumChanged, this,
          [this](QNetworkInformation::TransportMedium medium) { m_kinds = kindsOf(medium); });
}

// None means either no entry or a cached failure; isCached tells the two apart.
std::optional<LinkPreview> LinkPreviewService::cached(const QString &url) const {
  const auto it = m_cache.constFind(url);
  return it == m_cache.constEnd() ? std::nullopt : *it;
}

bool LinkPreviewService::isCached(const QString &url) const {
  return m_cache.contains(url);
}

QCoro::Task<std::optional<LinkPreview>> LinkPreviewService::fetch(QString url) {
  // Tests for the key, not for a preview, so a cached failure is a hit and causes no new request.
  if (m_cache.contains(url))
    co_return m_cache.value(url);
  std::optional<LinkPreview> result = co_await uncachedFetch(url);
  // Stored before the signal goes out, so a listener that calls cached finds the entry.
  m_cache.insert(url, result);
  emit cachedChanged(url);
  co_return result;
}

platform::http::HttpClient *LinkPreviewService::client() {
  if (!m_client)
    m_client = std::make_unique<platform::http::HttpClient>();
  return m_client.get();
}

namespace {

// An IPv6 address that carries an IPv4 address the network will reach in its place: mapped
// (::ffff:0:0/96), compatible (::/96), NAT64 (64:ff9b::/96) and 6to4 (2002::/16). None for any other
// address; `unknown` is set for a translator prefix whose IPv4 position cannot be known.
std::optional<quint32> embeddedIPv4(const QHostAddress &a, bool &unknown) {
  unknown = false;
  if (a.protocol() != QAbstractSocket::IPv6Protocol)
    return std::nullopt;
  const Q_IPV6ADDR b = a.toIPv6Address();
  // Four bytes in network order as one number: 0a 00 00 01 becomes 0x0A000001, that is 10.0.0.1.
  const auto word = [&b](int at) {
    return quint32(b[at]) << 24 | quint32(b[at + 1]) << 16 | quint32(b[at + 2]) << 8 | b[at + 3];
  };
  const auto zero = [&b](int from, int to) {
    for (int i = from; i < to; ++i)
      if (b[i] != 0)
        return false;
    return true;
  };
  if (zero(0, 10) && b[10] == 0xff && b[11] == 0xff)
    return word(12);
  if (zero(0, 12))
    return word(12);
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b) {
    if (zero(4, 12))
      return word(12);
    // The local-use prefix 64:ff9b:1::/48 places the IPv4 address by a length only the network knows.
    if (b[4] == 0x00 && b[5] == 0x01)
      unknown = true;
    return std::nullopt;
  }
  // In 6to4 the IPv4 address follows the 16-bit prefix: 2002:c0a8:0101:: holds c0 a8 01 01 in
  // bytes 2 to 5, which is 192.168.1.1.
  if (b[0] == 0x20 && b[1] == 0x02)
    return word(2);
  return std::nullopt;
}

} // namespace

bool LinkPreviewService::isPublicAddress(const QHostAddress &input) {
  QHostAddress a = input;
  if (a.isNull())
    return false;
  // Has to come before the embedded test: ::1 also has twelve leading zero bytes and would be read
  // there as 0.0.0.1.
  if (a.protocol() == QAbstractSocket::IPv6Protocol && a.isLoopback())
    return g_allowLoopback;
  bool unknown = false;
  if (const std::optional<quint32> v4 = embeddedIPv4(a, unknown)) {
    // Only the test server's own plain address is let through by the test switch.
    if ((*v4 >> 24) == 127)
      return false;
    // From here on the IPv4 address is judged in place of the IPv6 one, so 64:ff9b::a00:1 is
    // refused as 10.0.0.1.
    a = QHostAddress(*v4);
  } else if (unknown) {
    return false;
  }
  if (a.isLoopback())
    return g_allowLoopback;
  if (a.protocol() == QAbstractSocket::IPv4Protocol) {
    const quint32 ip = a.toIPv4Address();
    struct Range {
      quint32 base, mask;
    };
    static const Range blocked[] = {
        {0x00000000, 0xFF000000}, // 0/8
        {0x0A000000, 0xFF000000}, // 10/8
        {0x64400000, 0xFFC00000}, // 100.64/10 shared address space
        {0xA9FE0000, 0xFFFF0000}, // 169.254/16 link-local
        {0xAC100000, 0xFFF00000}, // 172.16/12
        {0xC0A80000, 0xFFFF0000}, // 192.168/16
        {0xC0000000, 0xFFFFFF00}, // 192.0.0/24
        {0xC6120000, 0xFFFE0000}, // 198.18/15 benchmarking
        {0xE0000000, 0xE0000000}, // multicast and reserved, broadcast
    };
    for (const Range &r : blocked)
      if ((ip & r.mask) == r.base)
        return false;
    return true;
  }
  // These are ruled out by name because isGlobal alone is not enough: Qt counts unique-local
  // addresses as global.
  if (a.isLinkLocal() || a.isSiteLocal() || a.isUniqueLocalUnicast() || a.isMulticast() ||
      a == QHostAddress(QHostAddress::AnyIPv6))
    return false;
  return a.isGlobal();
}

// Every refusal or failure comes back as a Body whose ok is false. A true ok says only that an
// answer other than a redirect arrived, whatever its status, so callers test the status as well.
QCoro::Task<LinkPreviewService::Body> LinkPreviewService::guardedGet(QUrl url, QByteArray accept,
                                                                     qint64 maxBytes) {
  Body out;
  // The object may go away while the coroutine is suspended, so this is tested after each wait,
  // before members are used again.
  QPointer<LinkPreviewService> self(this);
  // One deadline spans all lookups and hops: after 3 s spent on the first hop, about 5 s are left
  // for the rest.
  const QDeadlineTimer deadline(kTimeoutMs);
  // Hop 0 is the first request, so at most six are sent; a sixth redirect ends the loop without an
  // answer.
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    if (!url.isValid() || !isWebScheme(url) || url.host().isEmpty())
      co_return out;
    // Resolve, check, then connect to the checked address itself, so a second lookup cannot
    // point the request elsewhere.
    QList<QHostAddress> addresses;
    QHostAddress literal;
    if (literal.setAddress(url.host())) {
      addresses = {literal};
    } else {
      auto *answer = new LookupAnswer;
      QPointer<LookupAnswer> guard(answer);
      // The answer object is also the lookup's context: once it is deleted, a lookup that ends
      // after the timeout no longer runs the callback.
      QHostInfo::lookupHost(url.host(), answer, [answer](const QHostInfo &info) {
        answer->addresses = info.addresses();
        emit answer->done();
      });
      // An expired deadline has 0 ms left; the floor of 1 keeps the wait a positive length.
      const auto remaining = std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime()));
      const auto finished = co_await qCoro(answer, &LookupAnswer::done, remaining);
      if (guard)
        addresses = answer->addresses;
      answer->deleteLater();
      if (!finished || !self)
        co_return out;
    }
    if (addresses.isEmpty())
      co_return out;
    // One refused address among several ends the fetch, even though only the first would be
    // connected to.
    for (const QHostAddress &a : addresses)
      if (!isPublicAddress(a))
        co_return out;

    platform::http::Request request;
    request.url = url;
    request.headers = {{"User-Agent", "Mozilla/5.0 (compatible; Tallowmark/1.0; +link-preview)"},
                       {"Accept", accept}};
    // Connect to the checked address itself, so a second lookup cannot point the request elsewhere.
    request.connectTo = addresses.first();
    request.total = std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime()));
    request.maxBodyBytes = maxBytes;
    request.refuseDeclaredOverCap = false;
    platform::http::Answer answer;
    try {
      answer = co_await client()->exchange(std::move(request));
    } catch (const platform::http::HttpFailure &failure) {
      // The head of a large page is in what came before the cap; any other failure is no answer.
      if (failure.kind() != platform::http::Failure::tooLarge || failure.head().status == 0)
        co_return out;
      // From here a cut body is treated like a whole one, so the callers cannot tell that the cap
      // was reached.
      answer = {failure.head(), failure.body()};
    }
    if (!self)
      co_return out;
    const int status = answer.head.status;
    if (isRedirect(status)) {
      const QByteArray location = answer.head.header("location");
      if (location.isEmpty())
        co_return out;
      // A relative target is resolved against the address of this hop: "c" seen on /a/b leads to
      // /a/c. The next round then tests scheme, host and addresses anew.
      url = url.resolved(QUrl(QString::fromUtf8(location)));
      continue;
    }
    out.status = status;
    out.contentType = answer.head.header("content-type");
    out.data = std::move(answer.body);
    out.ok = true;
    co_return out;
  }
  co_return out;
}

QCoro::Task<std::optional<LinkPreview>> LinkPreviewService::uncachedFetch(QString url) {
  const QUrl requested(url);
  if (!requested.isValid() || !isWebScheme(requested))
    co_return std::nullopt;
  const QByteArray accept("text/html,application/xhtml+xml");
  const Body body = co_await guardedGet(requested, accept, kMaxPageBytes);
  if (!body.ok || body.status != 200)
    co_return std::nullopt;
  // An answer without a content type is let through; "html" matches both types named in the accept
  // header.
  if (!body.contentType.isEmpty() && !body.contentType.contains("html"))
    co_return std::nullopt;
  QString text;
  const QByteArray charset = charsetOf(body.contentType);
  // Without a charset each byte is read as one Latin-1 character, which cannot fail; a charset
  // name the decoder does not know falls back to the same.
  QStringDecoder decoder(charset.isEmpty() ? "ISO-8859-1" : charset.constData());
  if (!decoder.isValid())
    decoder = QStringDecoder(QStringDecoder::Latin1);
  text = decoder.decode(body.data);
  if (decoder.hasError())
    co_return std::nullopt;
  // A full 1 MiB page in Latin-1 gives 1048576 characters, of which the first quarter is parsed.
  if (text.size() > kMaxChars)
    text.truncate(kMaxChars);
  // Gets the address from the message, not the one the redirects ended at.
  co_return linkpreview::parsePage(text, requested);
}

// A failure is cached as a null image, so the address is not requested again; isImageCached tells
// it from one never tried.
QCoro::Task<QImage> LinkPreviewService::fetchImage(QString url) {
  if (m_images.contains(url))
    co_return m_images.value(url);
  QImage image;
  const QUrl address(url);
  if (address.isValid() && isWebScheme(address)) {
    const QByteArray accept("image/*");
    const Body body = co_await guardedGet(address, accept, kMaxImageBytes);
    if (body.ok && body.status == 200) {
      QBuffer buffer;
      // The data has to be set before opening, since QBuffer ignores setData while it is open.
      buffer.setData(body.data);
      buffer.open(QIODevice::ReadOnly);
      QImageReader reader(&buffer);
      // Bounds what a hostile header can make the decoder allocate.
      reader.setAllocationLimit(64);
      // Asked before any pixels are decoded; a format that cannot tell its size leaves the image
      // null.
      const QSize size = reader.size();
      if (size.isValid() && size.width() <= kMaxImageSide && size.height() <= kMaxImageSide) {
        // Keeps the proportions: 4000x3000 becomes 1120x840. For 8192x1 the division gives 0,
        // which is raised to 1.
        if (size.width() > kImageWidth)
          reader.setScaledSize(QSize(kImageWidth, std::max(1, size.height() * kImageWidth / size.width())));
        image = reader.read();
      }
    }
  }
  m_images.insert(url, image);
  // The same signal serves pages and images, so a listener has to look in the cache it cares
  // about.
  emit cachedChanged(url);
  co_return image;
}

} // namespace tallowmark

#include "LinkPreviewService.moc"
