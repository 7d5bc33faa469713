/*
 * Keeps the relay's state in five SQLite tables and reaches it through short-lived prepared
 * statements that are made, bound and stepped within one call. Callers pass in the current time
 * and absolute expiry times, so a read passes over an expired row even before sweep has deleted
 * it. Handing over an inbox, adding an envelope and taking envelopes each run inside one
 * transaction. Failures to open the database or to prepare or step a statement surface as
 * StoreError.
 */
#include "RelayStore.h"

#include <sqlite3.h>

#include <string>

namespace tallowmark::relay {

// One prepared statement, finalized when it goes; binds by position from 1.
class RelayStore::Statement {
public:
  Statement(sqlite3 *db, const char *sql) : m_db(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
      throw StoreError(std::string("relay store: ") + sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(m_stmt); }
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;

  // Calls must be chained in the order of the question marks in the SQL, since each one takes the
  // next position. SQLITE_TRANSIENT makes SQLite copy the bytes, so the argument may go before the
  // statement is stepped.
  Statement &bind(const QByteArray &text) {
    sqlite3_bind_text(m_stmt, ++m_index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement &bind(qint64 number) {
    sqlite3_bind_int64(m_stmt, ++m_index, number);
    return *this;
  }
  // Whether a row came.
  bool step() {
    // An INSERT or DELETE ends in SQLITE_DONE on its first step, so false there means success
    // without a row, not failure.
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
      return true;
    if (rc != SQLITE_DONE)
      throw StoreError(std::string("relay store: ") + sqlite3_errmsg(m_db));
    return false;
  }
  // Columns count from 0, unlike bound positions. The bytes are copied because SQLite's pointer
  // ends with the next step or the finalize.
  QByteArray text(int column) const {
    return QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column)),
                      sqlite3_column_bytes(m_stmt, column));
  }
  qint64 number(int column) const { return sqlite3_column_int64(m_stmt, column); }

private:
  sqlite3 *m_db;
  sqlite3_stmt *m_stmt = nullptr;
  int m_index = 0;
};

RelayStore::RelayStore(const QString &path) {
  if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails. It holds the message, which must
    // be copied before the close, and it is closed here because the destructor does not run after
    // a throwing constructor.
    const std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
    sqlite3_close(m_db);
    m_db = nullptr;
    throw StoreError("relay store: cannot open " + path.toStdString() + ": " + message);
  }
  // Waits up to 5000 ms for another connection's lock before a statement fails as busy.
  sqlite3_busy_timeout(m_db, 5000);
  // A commit is on disk before the answer goes out.
  exec("PRAGMA journal_mode=WAL");
  // In WAL mode only FULL or stricter syncs the log at each commit; NORMAL could lose the latest
  // commits in a power cut.
  exec("PRAGMA synchronous=FULL");
  // The address is the primary key, so an inbox has one key at a time, while one key may own
  // several inboxes.
  exec("CREATE TABLE IF NOT EXISTS bindings(address TEXT PRIMARY KEY, pub TEXT NOT NULL, expires INTEGER NOT "
       "NULL)");
  exec("CREATE INDEX IF NOT EXISTS bindings_pub ON bindings(pub)");
  exec("CREATE TABLE IF NOT EXISTS handovers(address TEXT PRIMARY KEY, target TEXT NOT NULL, expires INTEGER "
       "NOT NULL)");
  // The growing seq records the order of arrival, which takeItems sorts by.
  exec("CREATE TABLE IF NOT EXISTS items(seq INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT NOT NULL,"
       " kind TEXT NOT NULL, req_id TEXT NOT NULL, env TEXT NOT NULL, expires INTEGER NOT NULL)");
  exec("CREATE INDEX IF NOT EXISTS items_address ON items(address)");
  exec(
      "CREATE TABLE IF NOT EXISTS slots(slot TEXT PRIMARY KEY, env TEXT NOT NULL, expires INTEGER NOT NULL)");
  exec("CREATE TABLE IF NOT EXISTS stamps(stamp TEXT PRIMARY KEY, forget INTEGER NOT NULL)");
}

RelayStore::~RelayStore() {
  sqlite3_close(m_db);
}

// IMMEDIATE takes the write lock at the start, so work cannot read first and then fail to become a
// writer. Calls must not be nested, as SQLite refuses a BEGIN inside a transaction. Statements
// made in work are finalized before the COMMIT.
template <typename Work> void RelayStore::transaction(Work work) {
  exec("BEGIN IMMEDIATE");
  try {
    work();
    exec("COMMIT");
  } catch (...) {
    exec("ROLLBACK");
    throw;
  }
}

void RelayStore::exec(const char *sql) {
  char *error = nullptr;
  if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw StoreError("relay store: " + message);
  }
}

// The expiry moment itself is already too late: a binding with expires 1000 is found at 999 but
// not at 1000. The other reads, and sweep, draw the line at the same place.
std::optional<QByteArray> RelayStore::boundKey(const QByteArray &address, qint64 now) {
  Statement s(m_db, "SELECT pub FROM bindings WHERE address = ? AND expires > ?");
  s.bind(address).bind(now);
  if (!s.step())
    return std::nullopt;
  return s.text(0);
}

void RelayStore::bind(const QByteArray &address, const QByteArray &pub, qint64 expires) {
  Statement s(m_db, "INSERT OR REPLACE INTO bindings(address, pub, expires) VALUES (?, ?, ?)");
  s.bind(address).bind(pub).bind(expires).step();
  // A new binding of the inbox ends an earlier hand-over of it.
  Statement h(m_db, "DELETE FROM handovers WHERE address = ?");
  h.bind(address).step();
}

QList<QByteArray> RelayStore::addressesOf(const QByteArray &pub, qint64 now) {
  Statement s(m_db, "SELECT address FROM bindings WHERE pub = ? AND expires > ? ORDER BY address");
  s.bind(pub).bind(now);
  QList<QByteArray> out;
  while (s.step())
    out.append(s.text(0));
  return out;
}

bool RelayStore::handedOver(const QByteArray &address, qint64 now) {
  Statement s(m_db, "SELECT 1 FROM handovers WHERE address = ? AND expires > ?");
  s.bind(address).bind(now);
  return s.step();
}

// The three changes go together, so no reader finds the inbox both handed over and still bound.
void RelayStore::handOver(const QByteArray &from, const QByteArray &to, qint64 expires) {
  transaction([&] {
    Statement h(m_db, "INSERT OR REPLACE INTO handovers(address, target, expires) VALUES (?, ?, ?)");
    h.bind(from).bind(to).bind(expires).step();
    Statement b(m_db, "DELETE FROM bindings WHERE address = ?");
    b.bind(from).step();
    // What waited in the old inbox is sealed to keys that are gone.
    Statement i(m_db, "DELETE FROM items WHERE address = ?");
    i.bind(from).step();
  });
}

// count(*) yields a row even for an empty inbox, so the result of step needs no check.
int RelayStore::itemCount(const QByteArray &address, qint64 now) {
  Statement s(m_db, "SELECT count(*) FROM items WHERE address = ? AND expires > ?");
  s.bind(address).bind(now);
  s.step();
  return int(s.number(0));
}

bool RelayStore::hasItem(const QByteArray &address, const Item &item, qint64 now) {
  Statement s(m_db, "SELECT 1 FROM items WHERE address = ? AND req_id = ? AND kind = ? AND expires > ?");
  s.bind(address).bind(item.reqId).bind(item.kind).bind(now);
  return s.step();
}

// A replaced envelope gets a new seq and moves to the back: A, B, then A again is delivered as B,
// A.
void RelayStore::addItem(const QByteArray &address, const Item &item, qint64 expires) {
  transaction([&] {
    Statement d(m_db, "DELETE FROM items WHERE address = ? AND req_id = ? AND kind = ?");
    d.bind(address).bind(item.reqId).bind(item.kind).step();
    Statement s(m_db, "INSERT INTO items(address, kind, req_id, env, expires) VALUES (?, ?, ?, ?, ?)");
    s.bind(address).bind(item.kind).bind(item.reqId).bind(item.env).bind(expires).step();
  });
}

// Envelopes come grouped by inbox in the order of the list, and by age only within each inbox.
// Reading and deleting share a transaction, so nothing can arrive in between and be deleted
// unread; the delete also clears expired rows.
QList<Item> RelayStore::takeItems(const QList<QByteArray> &addresses, qint64 now) {
  QList<Item> out;
  transaction([&] {
    for (const QByteArray &address : addresses) {
      Statement s(m_db, "SELECT kind, req_id, env FROM items WHERE address = ? AND expires > ? ORDER BY seq");
      s.bind(address).bind(now);
      while (s.step())
        out.append({s.text(0), s.text(1), s.text(2)});
      Statement d(m_db, "DELETE FROM items WHERE address = ?");
      d.bind(address).step();
    }
  });
  return out;
}

bool RelayStore::hasSlot(const QByteArray &slot, qint64 now) {
  Statement s(m_db, "SELECT 1 FROM slots WHERE slot = ? AND expires > ?");
  s.bind(slot).bind(now);
  return s.step();
}

void RelayStore::putSlot(const QByteArray &slot, const QByteArray &env, qint64 expires) {
  Statement s(m_db, "INSERT OR REPLACE INTO slots(slot, env, expires) VALUES (?, ?, ?)");
  s.bind(slot).bind(env).bind(expires).step();
}

std::optional<QByteArray> RelayStore::takeSlot(const QByteArray &slot, qint64 now) {
  Statement s(m_db, "SELECT env FROM slots WHERE slot = ? AND expires > ?");
  s.bind(slot).bind(now);
  if (!s.step())
    return std::nullopt;
  const QByteArray env = s.text(0);
  Statement d(m_db, "DELETE FROM slots WHERE slot = ?");
  d.bind(slot).step();
  return env;
}

// Stamps past their forget time go first, then the insert tells new from seen, as a duplicate is
// ignored and changes no row. With forgetAt 1000 a repeat at 1000 is still refused, but at 1001 it
// counts as new, so forgetAt must cover the whole time a request stays acceptable.
bool RelayStore::firstUse(const QByteArray &stamp, qint64 forgetAt, qint64 now) {
  Statement old(m_db, "DELETE FROM stamps WHERE forget < ?");
  old.bind(now).step();
  Statement s(m_db, "INSERT OR IGNORE INTO stamps(stamp, forget) VALUES (?, ?)");
  s.bind(stamp).bind(forgetAt).step();
  // This reports on the connection's latest insert, update or delete, so no other change may come
  // between.
  return sqlite3_changes(m_db) == 1;
}

// Stamps use < rather than <= to keep the same boundary as firstUse.
void RelayStore::sweep(qint64 now) {
  for (const char *sql :
       {"DELETE FROM items WHERE expires <= ?", "DELETE FROM slots WHERE expires <= ?",
        "DELETE FROM bindings WHERE expires <= ?", "DELETE FROM handovers WHERE expires <= ?",
        "DELETE FROM stamps WHERE forget < ?"}) {
    Statement s(m_db, sql);
    s.bind(now).step();
  }
}

} // namespace tallowmark::relay
