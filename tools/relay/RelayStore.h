// What the relay keeps, in one SQLite database: which key owns which inbox, the hand-overs, the
// envelopes waiting in inboxes and answer slots, and the time stamps already seen. Every change
// is committed before the request that made it is answered, so a killed relay loses nothing it
// acknowledged.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

namespace tallowmark::relay {

struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Item {
  QByteArray kind, reqId, env;
};

class RelayStore {
public:
  explicit RelayStore(const QString &path); // throws StoreError
  ~RelayStore();
  RelayStore(const RelayStore &) = delete;
  RelayStore &operator=(const RelayStore &) = delete;

  // The key an inbox is bound to while the binding lasts.
  std::optional<QByteArray> boundKey(const QByteArray &address, qint64 now);
  void bind(const QByteArray &address, const QByteArray &pub, qint64 expires);
  QList<QByteArray> addressesOf(const QByteArray &pub, qint64 now);
  // Whether the inbox was handed over to new keys (and so no longer takes envelopes).
  bool handedOver(const QByteArray &address, qint64 now);
  void handOver(const QByteArray &from, const QByteArray &to, qint64 expires);

  int itemCount(const QByteArray &address, qint64 now);
  bool hasItem(const QByteArray &address, const Item &item, qint64 now);
  // One envelope per request id and kind: a second copy replaces the waiting one.
  void addItem(const QByteArray &address, const Item &item, qint64 expires);
  // Takes every waiting envelope of these inboxes, oldest first.
  QList<Item> takeItems(const QList<QByteArray> &addresses, qint64 now);

  bool hasSlot(const QByteArray &slot, qint64 now);
  void putSlot(const QByteArray &slot, const QByteArray &env, qint64 expires);
  std::optional<QByteArray> takeSlot(const QByteArray &slot, qint64 now);

  // Records a signed request's key and time stamp; false when it was seen before.
  bool firstUse(const QByteArray &stamp, qint64 forgetAt, qint64 now);

  // Drops what has expired.
  void sweep(qint64 now);

private:
  class Statement;
  void exec(const char *sql);
  // Runs work in one transaction, rolled back when it throws.
  template <typename Work> void transaction(Work work);

  sqlite3 *m_db = nullptr;
};

} // namespace tallowmark::relay
