// How relay requests are authenticated: a function of one request that yields its headers.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace tallowmark::fill {

using RelayHeaders = QMap<QByteArray, QByteArray>;

// method, full path without the query, time in whole seconds, the exact body bytes.
using RelaySigner = std::function<QCoro::Task<RelayHeaders>(QString method, QString path, qint64 time, QByteArray body)>;

// Yields an identity's primary secret; asked anew for every request. Make it return the task of a
// free coroutine: a coroutine lambda with captures is not safe with g++ 12.
using SecretSource = std::function<QCoro::Task<QByteArray>()>;

// Signs each request through the core's relay authentication with the secret the source yields
// at that moment, giving "x-tm-pub", "x-tm-ts" and "x-tm-sig".
RelaySigner ffiRelaySigner(SecretSource primary);

} // namespace tallowmark::fill
