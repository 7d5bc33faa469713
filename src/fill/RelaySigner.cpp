#include "fill/RelaySigner.h"

#include "ambrel/bindings/Operations.h"

namespace tallowmark::fill {

namespace {

// A free coroutine with its arguments by value: the signer's closure may be gone before the
// request is signed.
QCoro::Task<RelayHeaders> signWithCore(SecretSource primary, QString method, QString path, qint64 time,
                                       QByteArray body) {
  const QByteArray secret = co_await primary();
  const ambrel::RelayAuthHeaders auth = co_await ambrel::fill::fillRelayAuth(method, path, time, body, secret);
  RelayHeaders headers;
  headers.insert(QByteArrayLiteral("x-tm-pub"), auth.publicKey.toUtf8());
  headers.insert(QByteArrayLiteral("x-tm-ts"), auth.timestamp.toUtf8());
  headers.insert(QByteArrayLiteral("x-tm-sig"), auth.signature.toUtf8());
  co_return headers;
}

} // namespace

RelaySigner ffiRelaySigner(SecretSource primary) {
  return [primary](QString method, QString path, qint64 time, QByteArray body) {
    return signWithCore(primary, std::move(method), std::move(path), time, std::move(body));
  };
}

} // namespace tallowmark::fill
