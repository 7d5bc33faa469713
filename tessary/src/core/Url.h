// An RFC 3986 reference in its normal form: scheme and host in lower case, no default port,
// dot segments removed, percent-escapes normalised. The check, the downloads and the signing
// tool all read addresses through it, so the signed text is the one that is fetched.
#pragma once

#include <QString>

#include <optional>

namespace tessary {

class Url {
public:
  Url() = default;
  // Throws FormatError for a text that is not a URI reference.
  static Url parse(const QString &text);

  const QString &scheme() const { return m_scheme; }
  bool hasAuthority() const { return m_hasAuthority; }
  const QString &host() const { return m_host; }
  std::optional<int> port() const { return m_port; }
  const QString &path() const { return m_path; }
  bool hasFragment() const { return m_fragment.has_value(); }
  // A scheme and no fragment.
  bool isAbsolute() const { return !m_scheme.isEmpty() && !m_fragment; }
  // The path with its percent-escapes decoded, for "file" addresses.
  QString localFilePath() const;

  QString toString() const;
  bool operator==(const Url &other) const { return toString() == other.toString(); }

private:
  QString m_scheme;
  bool m_hasAuthority = false;
  std::optional<QString> m_userInfo;
  QString m_host;
  std::optional<int> m_port;
  QString m_path;
  std::optional<QString> m_query;
  std::optional<QString> m_fragment;
};

} // namespace tessary
