// The head of an HTTP/1 request as the servers among the tools (the relay and the loopback test
// servers) read it from the bytes a connection has sent so far.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>

#include <optional>

namespace tallowmark::tools {

struct RequestHead {
  QList<QByteArray> requestLine; // its words: method, target, version
  QByteArray method;
  QByteArray target;                     // path and query as sent
  QHash<QByteArray, QByteArray> headers; // names in lower case
  qsizetype bodyStart = 0;               // where the body begins in the bytes read
  qint64 contentLength = 0;              // 0 when missing or not a number

  QByteArray path() const {
    const qsizetype q = target.indexOf('?');
    return q < 0 ? target : target.left(q);
  }
  QByteArray query() const {
    const qsizetype q = target.indexOf('?');
    return q < 0 ? QByteArray() : target.mid(q + 1);
  }
};

// The head at the start of buffer once its blank line has come; none before.
inline std::optional<RequestHead> requestHead(const QByteArray &buffer) {
  const qsizetype end = buffer.indexOf("\r\n\r\n");
  if (end < 0)
    return std::nullopt;
  RequestHead head;
  const QList<QByteArray> lines = buffer.left(end).split('\n');
  head.requestLine = lines.value(0).trimmed().split(' ');
  head.method = head.requestLine.value(0);
  head.target = head.requestLine.value(1);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon > 0)
      head.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
  }
  head.bodyStart = end + 4;
  head.contentLength = head.headers.value("content-length", "0").toLongLong();
  return head;
}

} // namespace tallowmark::tools
