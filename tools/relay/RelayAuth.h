// The check of the three x-tm headers that sign every request to the relay.
#pragma once

#include <QByteArray>

#include <optional>
#include <string_view>

namespace tallowmark::relay {

inline constexpr qint64 kAuthWindow = 300;

struct SignedHeaders {
  QByteArray pub; // x-tm-pub
  QByteArray ts;  // x-tm-ts
  QByteArray sig; // x-tm-sig
};

struct AuthCheck {
  QByteArray error; // the relay's error code; empty when the request is good
  qint64 time = 0;  // the time the request names
};

// Form, time within the window of now and the Ed25519 signature over method, path, time stamp
// and the SHA-256 of the body. Refusing a repeated time stamp needs memory: the caller's.
AuthCheck checkSignedRequest(const SignedHeaders &headers, const QByteArray &method, const QByteArray &path,
                             const QByteArray &body, qint64 now, qint64 window = kAuthWindow);

// base64url without padding; none for anything else.
std::optional<QByteArray> unb64u(std::string_view text);

} // namespace tallowmark::relay
