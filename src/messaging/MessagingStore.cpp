#include "MessagingStore.h"

#include "base/StoredText.h"

#include "base/TextHelpers.h"
#include "identity/IdentityController.h"

#include "platform/AtomicFile.h"
#include "platform/Preferences.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QSet>

#include <openssl/evp.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tallowmark {

namespace {

// Records per chunk of the message list. A change copies at most one chunk while the writer
// still holds it, and an unchanged chunk keeps its encoded text from the previous write.
constexpr size_t kChunk = 256;
constexpr int kFirstRetryMs = 1000;
constexpr int kMaxRetryMs = 30000;

class Unreadable : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// JSON string of a UTF-16 text, written as UTF-8.
void appendJson(std::string &out, const QString &s) {
  out += '"';
  // constData, not utf16: utf16 rewrites a string that holds static data, and this runs on the
  // writer thread while the UI thread shares the string.
  const char16_t *p = reinterpret_cast<const char16_t *>(s.constData());
  const char16_t *end = p + s.size();
  static const char hex[] = "0123456789abcdef";
  for (; p < end; ++p) {
    char32_t c = *p;
    if (c < 0x80) {
      switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
      }
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && p + 1 < end && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD; // a lone surrogate cannot be written as UTF-8
    }
    if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out += '"';
}

void appendBool(std::string &out, bool b) {
  out += b ? "true" : "false";
}

void appendTime(std::string &out, const LocalTime &t) {
  out += '"';
  t.appendTo(out);
  out += '"';
}

void appendMessage(std::string &out, const MessageRecord &m) {
  out += "{\"ownerId\":";
  appendJson(out, m.ownerId);
  out += ",\"peerVladHex\":";
  appendJson(out, m.peerVladHex);
  out += ",\"body\":";
  appendJson(out, m.body);
  out += ",\"mine\":";
  appendBool(out, m.mine);
  out += ",\"time\":";
  appendTime(out, m.time);
  out += ",\"verified\":";
  appendBool(out, m.verified);
  out += ",\"error\":";
  appendJson(out, m.error);
  out += ",\"read\":";
  appendBool(out, m.read);
  if (!m.sender.isEmpty()) {
    out += ",\"sender\":";
    appendJson(out, m.sender);
  }
  if (m.forwarded)
    out += ",\"forwarded\":true";
  out += '}';
}

void appendContact(std::string &out, const Contact &c) {
  out += "{\"ownerId\":";
  appendJson(out, c.ownerId);
  out += ",\"vladHex\":";
  appendJson(out, c.vladHex);
  out += ",\"nickname\":";
  appendJson(out, c.nickname);
  out += ",\"verified\":";
  appendBool(out, c.verified);
  out += ",\"inChatList\":";
  appendBool(out, c.inChatList);
  out += '}';
}

void appendGroup(std::string &out, const GroupChat &g) {
  out += "{\"ownerId\":";
  appendJson(out, g.ownerId);
  out += ",\"groupId\":";
  appendJson(out, g.groupId);
  out += ",\"name\":";
  appendJson(out, g.name);
  out += ",\"admin\":";
  appendJson(out, g.adminVladHex);
  out += ",\"members\":[";
  for (qsizetype i = 0; i < g.members.size(); ++i) {
    if (i)
      out += ',';
    appendJson(out, g.members[i]);
  }
  out += "],\"createdAt\":";
  appendTime(out, g.createdAt);
  out += ",\"left\":";
  appendBool(out, g.left);
  out += ",\"adminVerified\":";
  appendBool(out, g.adminVerified);
  out += '}';
}

// Reads the stored text straight from its UTF-16 form into records: the text is tens of
// megabytes, and a general JSON document would cost more than the whole load may take. Any
// JSON is accepted (other keys are skipped); a malformed text or a value of the wrong type
// throws Unreadable.
class StoreReader {
public:
  explicit StoreReader(QStringView text)
      : m_p(reinterpret_cast<const char16_t *>(text.utf16())), m_begin(m_p), m_end(m_p + text.size()) {}

  enum class Kind { string, boolean, null, array, object, number };

  [[noreturn]] void fail(const std::string &what) const {
    throw Unreadable(what + " (at character " + std::to_string(m_p - m_begin) + ")");
  }

  void ws() {
    while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
      ++m_p;
  }
  bool atEnd() {
    ws();
    return m_p == m_end;
  }
  Kind kind() {
    ws();
    if (m_p == m_end)
      fail("unexpected end of the text");
    switch (*m_p) {
    case '"':
      return Kind::string;
    case 't':
    case 'f':
      return Kind::boolean;
    case 'n':
      return Kind::null;
    case '[':
      return Kind::array;
    case '{':
      return Kind::object;
    default:
      if (*m_p == '-' || (*m_p >= '0' && *m_p <= '9'))
        return Kind::number;
      fail("not a JSON value");
    }
    return Kind::null;
  }
  void expect(char16_t c) {
    ws();
    if (m_p == m_end || *m_p != c)
      fail(std::string("expected '") + static_cast<char>(c) + "'");
    ++m_p;
  }
  bool take(char16_t c) {
    ws();
    if (m_p < m_end && *m_p == c) {
      ++m_p;
      return true;
    }
    return false;
  }
  void word(const char *w) {
    for (; *w; ++w, ++m_p)
      if (m_p == m_end || *m_p != static_cast<char16_t>(*w))
        fail("not a JSON value");
  }
  void null() { word("null"); }
  bool boolean() {
    if (*m_p == 't') {
      word("true");
      return true;
    }
    word("false");
    return false;
  }

  // A string's text. Without escapes it is a view into the input; otherwise it is decoded
  // into scratch.
  QStringView string(QString &scratch) {
    expect('"');
    const char16_t *start = m_p;
    while (m_p < m_end && *m_p != '"' && *m_p != '\\') {
      if (*m_p < 0x20)
        fail("a control character in a text");
      ++m_p;
    }
    if (m_p == m_end)
      fail("a text without its end");
    if (*m_p == '"') {
      ++m_p;
      return QStringView(start, m_p - 1 - start);
    }
    scratch = QString(reinterpret_cast<const QChar *>(start), m_p - start);
    while (true) {
      if (m_p == m_end)
        fail("a text without its end");
      const char16_t c = *m_p++;
      if (c == '"')
        break;
      if (c < 0x20)
        fail("a control character in a text");
      if (c != '\\') {
        scratch.append(QChar(c));
        continue;
      }
      if (m_p == m_end)
        fail("a text without its end");
      const char16_t e = *m_p++;
      switch (e) {
      case '"':
      case '\\':
      case '/':
        scratch.append(QChar(e));
        break;
      case 'b':
        scratch.append(QChar(u'\b'));
        break;
      case 'f':
        scratch.append(QChar(u'\f'));
        break;
      case 'n':
        scratch.append(QChar(u'\n'));
        break;
      case 'r':
        scratch.append(QChar(u'\r'));
        break;
      case 't':
        scratch.append(QChar(u'\t'));
        break;
      case 'u': {
        if (m_end - m_p < 4)
          fail("a short \\u escape");
        char16_t v = 0;
        for (int i = 0; i < 4; ++i) {
          const char16_t h = *m_p++;
          v = static_cast<char16_t>(v << 4);
          if (h >= '0' && h <= '9')
            v = static_cast<char16_t>(v | (h - '0'));
          else if (h >= 'a' && h <= 'f')
            v = static_cast<char16_t>(v | (h - 'a' + 10));
          else if (h >= 'A' && h <= 'F')
            v = static_cast<char16_t>(v | (h - 'A' + 10));
          else
            fail("a bad \\u escape");
        }
        scratch.append(QChar(v));
        break;
      }
      default:
        fail("a bad escape in a text");
      }
    }
    return QStringView(scratch);
  }
  QString text() {
    QString scratch;
    const QStringView v = string(scratch);
    return static_cast<const void *>(v.utf16()) == static_cast<const void *>(scratch.constData())
               ? scratch
               : v.toString();
  }

  void number() {
    take('-');
    if (m_p < m_end && *m_p == '0') {
      ++m_p;
    } else {
      if (m_p == m_end || *m_p < '1' || *m_p > '9')
        fail("a bad number");
      while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
        ++m_p;
    }
    if (m_p < m_end && *m_p == '.') {
      ++m_p;
      if (m_p == m_end || *m_p < '0' || *m_p > '9')
        fail("a bad number");
      while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
        ++m_p;
    }
    if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
      ++m_p;
      if (m_p < m_end && (*m_p == '+' || *m_p == '-'))
        ++m_p;
      if (m_p == m_end || *m_p < '0' || *m_p > '9')
        fail("a bad number");
      while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
        ++m_p;
    }
  }

  void skipValue(int depth = 0) {
    if (depth > 512)
      fail("nested too deeply");
    switch (kind()) {
    case Kind::string: {
      QString scratch;
      string(scratch);
      break;
    }
    case Kind::boolean:
      boolean();
      break;
    case Kind::null:
      null();
      break;
    case Kind::number:
      number();
      break;
    case Kind::array:
      eachElement([&] { skipValue(depth + 1); });
      break;
    case Kind::object:
      eachMember([&](QStringView) { skipValue(depth + 1); });
      break;
    }
  }

  template <typename F> void eachElement(F &&f) {
    expect('[');
    if (take(']'))
      return;
    do {
      f();
    } while (take(','));
    expect(']');
  }
  template <typename F> void eachMember(F &&f) {
    expect('{');
    if (take('}'))
      return;
    do {
      QString scratch;
      ws();
      const QStringView key = string(scratch);
      expect(':');
      f(key);
    } while (take(','));
    expect('}');
  }

  // Record fields: a missing or null value keeps the default; another type throws.
  void textField(QString &out, const char *what, QStringView key) {
    const Kind k = kind();
    if (k == Kind::null)
      return null();
    if (k != Kind::string)
      typeFault(what, key, "a text");
    out = text();
  }
  void flagField(bool &out, const char *what, QStringView key) {
    const Kind k = kind();
    if (k == Kind::null)
      return null();
    if (k != Kind::boolean)
      typeFault(what, key, "a boolean");
    out = boolean();
  }
  void timeField(LocalTime &out, const char *what, QStringView key) {
    const Kind k = kind();
    if (k == Kind::null)
      return null();
    if (k != Kind::string)
      typeFault(what, key, "a text");
    QString scratch;
    if (auto t = LocalTime::parse(string(scratch)))
      out = *t;
  }
  // Whether the value is a list to read (false for null).
  bool listField(const char *what, QStringView key) {
    const Kind k = kind();
    if (k == Kind::null) {
      null();
      return false;
    }
    if (k != Kind::array)
      typeFault(what, key, "a list");
    return true;
  }
  [[noreturn]] void typeFault(const char *what, QStringView key, const char *type) const {
    fail(std::string(what) + ": \"" + key.toString().toStdString() + "\" is not " + type);
  }

private:
  const char16_t *m_p;
  const char16_t *m_begin;
  const char16_t *m_end;
};

QString sha3Hex(const QByteArray &bytes) {
  unsigned char out[32];
  unsigned int len = 0;
  EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()), out, &len, EVP_sha3_256(), nullptr);
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char *>(out), static_cast<qsizetype>(len)).toHex());
}

} // namespace

QString groupThreadKey(const QString &groupId) {
  return QStringLiteral("group:") + groupId;
}

QString lastReadKey(const QString &ownerId, const QString &threadKey) {
  return ownerId + QLatin1Char('|') + threadKey;
}

QString shortId(const QString &vladHex) {
  if (const auto bytes = hexToBytes(vladHex))
    return shortHex(sha3Hex(*bytes));
  return shortHex(vladHex);
}

Contact Contact::copyWith(std::optional<QString> newNickname, std::optional<bool> newVerified,
                          std::optional<bool> newInChatList) const {
  Contact c = *this;
  if (newNickname)
    c.nickname = *newNickname;
  if (newVerified)
    c.verified = *newVerified;
  if (newInChatList)
    c.inChatList = *newInChatList;
  return c;
}

QString Contact::displayName() const {
  const QString n = nickname.trimmed();
  if (!n.isEmpty() && n != shortHex(vladHex))
    return n;
  return shortId(vladHex);
}

GroupChat GroupChat::copyWith(const QStringList &newMembers, std::optional<QString> newName,
                              std::optional<QString> newAdmin, std::optional<bool> newLeft,
                              std::optional<bool> newAdminVerified) const {
  GroupChat g = *this;
  g.members = newMembers;
  if (newName)
    g.name = *newName;
  if (newAdmin)
    g.adminVladHex = *newAdmin;
  if (newLeft)
    g.left = *newLeft;
  if (newAdminVerified)
    g.adminVerified = *newAdminVerified;
  return g;
}

// ---- internal structures

struct MessagingStore::Chunk {
  std::vector<MessageRecord> recs;
  // The records' encoded text, made once by whichever thread writes first.
  std::mutex encMutex;
  bool encoded = false;
  std::string enc;

  Chunk() = default;
  explicit Chunk(const std::vector<MessageRecord> &r) : recs(r) {}

  const std::string &encodedText() {
    std::lock_guard lock(encMutex);
    if (!encoded) {
      enc.reserve(recs.size() * 320);
      for (size_t i = 0; i < recs.size(); ++i) {
        if (i)
          enc += ',';
        appendMessage(enc, recs[i]);
      }
      encoded = true;
    }
    return enc;
  }
  bool isEncoded() {
    std::lock_guard lock(encMutex);
    return encoded;
  }
};

struct MessagingStore::Snapshot {
  quint64 gen = 0;
  std::vector<std::shared_ptr<Chunk>> chunks;
  QList<Contact> contacts;
  QList<GroupChat> groups;
  QMap<QString, LocalTime> lastRead;

  std::string encode() const {
    size_t estimate = 64;
    for (const auto &c : chunks)
      estimate += c->recs.size() * 320;
    std::string out;
    out.reserve(estimate);
    out += "{\"contacts\":[";
    for (qsizetype i = 0; i < contacts.size(); ++i) {
      if (i)
        out += ',';
      appendContact(out, contacts[i]);
    }
    out += "],\"messages\":[";
    bool first = true;
    for (const auto &c : chunks) {
      if (c->recs.empty())
        continue;
      if (!first)
        out += ',';
      out += c->encodedText();
      first = false;
    }
    out += "],\"groups\":[";
    for (qsizetype i = 0; i < groups.size(); ++i) {
      if (i)
        out += ',';
      appendGroup(out, groups[i]);
    }
    out += "],\"lastRead\":{";
    first = true;
    for (auto it = lastRead.constBegin(); it != lastRead.constEnd(); ++it) {
      if (!first)
        out += ',';
      appendJson(out, it.key());
      out += ':';
      appendTime(out, it.value());
      first = false;
    }
    out += "}}";
    return out;
  }
};

struct MessagingStore::Thread {
  std::vector<quint32> positions; // in the message list, ascending
  qint64 newest = 0;              // instant of the newest message, in µs
  bool hasNewest = false;
  mutable int unread = -1; // -1: not counted since the last change
};

// One thread that writes the newest handed-over state, one write after another. A state handed
// over while a write runs replaces any state still waiting, so writes coalesce and stay in order.
class MessagingStore::Writer {
public:
  struct Result {
    quint64 gen = 0;
    QString error;
  };

  explicit Writer(MessagingStore *store) : m_store(store), m_thread([this] { run(); }) {}
  ~Writer() {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_cv.notify_all();
    m_thread.join();
  }

  void setWriteFn(std::function<void(const QString &, const QString &)> fn) {
    std::lock_guard lock(m_mutex);
    m_writeFn = std::move(fn);
  }

  void submit(Snapshot &&s) {
    {
      std::lock_guard lock(m_mutex);
      m_pending = std::move(s);
    }
    m_cv.notify_all();
  }

  void dropPending() {
    std::lock_guard lock(m_mutex);
    m_pending.reset();
  }

  // Waits until nothing is waiting or being written; gives the last write's result.
  Result waitIdle() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return !m_pending && !m_busy; });
    return m_last;
  }

private:
  void run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_cv.wait(lock, [&] { return m_stop || m_pending; });
      if (!m_pending)
        return; // stopping with nothing left to write
      Snapshot s = std::move(*m_pending);
      m_pending.reset();
      m_busy = true;
      auto writeFn = m_writeFn;
      lock.unlock();
      const quint64 gen = s.gen;
      QString error;
      try {
        const std::string text = s.encode();
        const QString key = QString::fromLatin1(kStorageKey);
        const QString value = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        if (writeFn)
          writeFn(key, value);
        else
          platform::Preferences::instance().setString(key, value);
      } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
        if (error.isEmpty())
          error = QStringLiteral("write failed");
      } catch (...) {
        error = QStringLiteral("write failed");
      }
      s = Snapshot(); // let go of the chunks before the store hears of the result
      lock.lock();
      m_busy = false;
      m_last = Result{gen, error};
      m_cv.notify_all();
      QMetaObject::invokeMethod(
          m_store, [store = m_store, gen, error] { store->onWritten(gen, error); }, Qt::QueuedConnection);
    }
  }

  MessagingStore *m_store;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::optional<Snapshot> m_pending;
  bool m_busy = false;
  bool m_stop = false;
  Result m_last;
  std::function<void(const QString &, const QString &)> m_writeFn;
  std::thread m_thread;
};

struct MessagingStore::SaveWaiter {
  MessagingStore *store;
  quint64 gen;
  std::coroutine_handle<> handle;
  QString error;

  bool await_ready() const noexcept { return store->m_genWritten >= gen; }
  void await_suspend(std::coroutine_handle<> h) {
    handle = h;
    store->m_waiters.push_back(this);
  }
  void await_resume() const {
    if (!error.isEmpty())
      throw platform::IoError(error.toStdString());
  }
};

// ---- the store

MessagingStore &MessagingStore::instance() {
  static MessagingStore *s = new MessagingStore;
  return *s;
}

MessagingStore::MessagingStore() : m_writer(std::make_unique<Writer>(this)) {
  m_retry.setSingleShot(true);
  connect(&m_retry, &QTimer::timeout, this, [this] {
    if (!hasUnsavedChanges())
      return;
    // An open batch writes at its end, also when it changes nothing itself.
    if (m_batchDepth > 0)
      m_dirty = true;
    else
      submit();
  });
  if (QCoreApplication *app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, [this] { flush(); });
}

MessagingStore::~MessagingStore() = default;

void MessagingStore::interned(QString &s) {
  auto it = m_intern.constFind(s);
  if (it != m_intern.constEnd())
    s = *it;
  else
    m_intern.insert(s);
}

const MessageRecord &MessagingStore::at(size_t pos) const {
  return m_chunks[pos / kChunk]->recs[pos % kChunk];
}

MessageRecord &MessagingStore::mutableAt(size_t pos) {
  auto &chunk = m_chunks[pos / kChunk];
  // The writer may be reading this chunk, or holds its encoded text: change a copy.
  if (chunk.use_count() > 1 || chunk->isEncoded())
    chunk = std::make_shared<Chunk>(chunk->recs);
  return chunk->recs[pos % kChunk];
}

MessagingStore::Thread *MessagingStore::thread(const QString &key) {
  auto it = m_threads.find(key);
  return it == m_threads.end() ? nullptr : it->second.get();
}

const MessagingStore::Thread *MessagingStore::thread(const QString &key) const {
  auto it = m_threads.find(key);
  return it == m_threads.end() ? nullptr : it->second.get();
}

void MessagingStore::appendRecord(MessageRecord &&record) {
  interned(record.ownerId);
  interned(record.peerVladHex);
  if (!record.sender.isEmpty())
    interned(record.sender);
  const size_t pos = m_count;
  if (pos % kChunk == 0) {
    m_chunks.push_back(std::make_shared<Chunk>());
    m_chunks.back()->recs.reserve(kChunk);
  } else {
    auto &chunk = m_chunks.back();
    if (chunk.use_count() > 1 || chunk->isEncoded()) {
      auto copy = std::make_shared<Chunk>();
      copy->recs.reserve(kChunk);
      copy->recs = chunk->recs;
      chunk = std::move(copy);
    }
  }
  const QString key = lastReadKey(record.ownerId, record.peerVladHex);
  auto &slot = m_threads[key];
  if (!slot)
    slot = std::make_unique<Thread>();
  Thread &t = *slot;
  t.positions.push_back(static_cast<quint32>(pos));
  const qint64 instant = record.time.instantMicros();
  if (!t.hasNewest || instant > t.newest) {
    t.newest = instant;
    t.hasNewest = true;
  }
  t.unread = -1;
  m_chunks.back()->recs.push_back(std::move(record));
  ++m_count;
}

void MessagingStore::rebuildIndex() {
  m_threads.clear();
  for (size_t pos = 0; pos < m_count; ++pos) {
    const MessageRecord &r = at(pos);
    auto &slot = m_threads[lastReadKey(r.ownerId, r.peerVladHex)];
    if (!slot)
      slot = std::make_unique<Thread>();
    slot->positions.push_back(static_cast<quint32>(pos));
    const qint64 instant = r.time.instantMicros();
    if (!slot->hasNewest || instant > slot->newest) {
      slot->newest = instant;
      slot->hasNewest = true;
    }
  }
}

void MessagingStore::rebuildKeeping(const std::function<bool(const MessageRecord &)> &keep) {
  std::vector<std::shared_ptr<Chunk>> old;
  old.swap(m_chunks);
  const size_t oldCount = m_count;
  m_count = 0;
  for (size_t pos = 0; pos < oldCount; ++pos) {
    const MessageRecord &r = old[pos / kChunk]->recs[pos % kChunk];
    if (!keep(r))
      continue;
    if (m_count % kChunk == 0) {
      m_chunks.push_back(std::make_shared<Chunk>());
      m_chunks.back()->recs.reserve(kChunk);
    }
    m_chunks.back()->recs.push_back(r);
    ++m_count;
  }
  rebuildIndex();
}

qint64 MessagingStore::newestIn(const QString &key) const {
  const Thread *t = thread(key);
  return t && t->hasNewest ? t->newest : 0;
}

void MessagingStore::clearAll() {
  m_chunks.clear();
  m_count = 0;
  m_contacts.clear();
  m_groups.clear();
  m_lastRead.clear();
  m_threads.clear();
  m_intern.clear();
}

QCoro::Task<void> MessagingStore::load() {
  // A write still waiting holds the old content; the stored text replaces it.
  m_writer->dropPending();
  m_writer->waitIdle();
  m_retry.stop();
  m_loaded = true;
  m_dirty = false;
  m_genWritten = m_genHandled = m_genRequested;
  resumeWaiters();
  clearAll();
  const std::optional<QString> stored = readStoredText(
      platform::Preferences::instance(), QString::fromLatin1(kStorageKey), "MessagingStore", "chats");
  if (stored)
    loadFromText(*stored);
  co_await dropOrphanOwners();
  notify();
  co_return;
}

QCoro::Task<void> MessagingStore::dropOrphanOwners() {
  // The chats of an owner that no identity has any more are left by a delete that failed half
  // way; they are plaintext and must not outlive it. Nothing is dropped while the identities are
  // unknown, or when none is listed but identity folders remain (an unreadable list).
  const IdentityController &identities = IdentityController::instance();
  if (!identities.loaded())
    co_return;
  QSet<QString> known;
  for (const IdentityRecord &r : identities.identities())
    known.insert(r.id);
  if (known.isEmpty() &&
      !QDir(identities.identitiesDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty())
    co_return;
  QSet<QString> owners;
  for (const Contact &c : m_contacts)
    owners.insert(c.ownerId);
  for (const GroupChat &g : m_groups)
    owners.insert(g.ownerId);
  for (const auto &entry : m_threads)
    owners.insert(entry.first.section(QLatin1Char('|'), 0, 0));
  for (auto it = m_lastRead.cbegin(); it != m_lastRead.cend(); ++it)
    owners.insert(it.key().section(QLatin1Char('|'), 0, 0));
  for (const QString &owner : owners) {
    if (known.contains(owner))
      continue;
    qDebug().noquote() << "MessagingStore: dropping the chats of a deleted identity";
    co_await removeOwner(owner);
  }
}

void MessagingStore::loadFromText(const QString &text) {
  try {
    StoreReader r{QStringView(text)};
    const LocalTime now = Clock::instance().nowPrecise();
    if (r.kind() != StoreReader::Kind::object)
      r.fail("the stored text is not an object");
    r.eachMember([&](QStringView key) {
      if (key == u"contacts") {
        m_contacts.clear();
        if (!r.listField("store", key))
          return;
        r.eachElement([&] {
          if (r.kind() != StoreReader::Kind::object)
            r.fail("a contact is not an object");
          Contact c;
          r.eachMember([&](QStringView f) {
            if (f == u"ownerId")
              r.textField(c.ownerId, "contact", f);
            else if (f == u"vladHex")
              r.textField(c.vladHex, "contact", f);
            else if (f == u"nickname")
              r.textField(c.nickname, "contact", f);
            else if (f == u"verified")
              r.flagField(c.verified, "contact", f);
            else if (f == u"inChatList")
              r.flagField(c.inChatList, "contact", f);
            else
              r.skipValue();
          });
          interned(c.ownerId);
          m_contacts.append(std::move(c));
        });
      } else if (key == u"messages") {
        m_chunks.clear();
        m_count = 0;
        m_threads.clear();
        if (!r.listField("store", key))
          return;
        r.eachElement([&] {
          if (r.kind() != StoreReader::Kind::object)
            r.fail("a message is not an object");
          MessageRecord m;
          m.time = now;
          r.eachMember([&](QStringView f) {
            if (f == u"ownerId")
              r.textField(m.ownerId, "message", f);
            else if (f == u"peerVladHex")
              r.textField(m.peerVladHex, "message", f);
            else if (f == u"body")
              r.textField(m.body, "message", f);
            else if (f == u"mine")
              r.flagField(m.mine, "message", f);
            else if (f == u"time")
              r.timeField(m.time, "message", f);
            else if (f == u"verified")
              r.flagField(m.verified, "message", f);
            else if (f == u"error")
              r.textField(m.error, "message", f);
            else if (f == u"read")
              r.flagField(m.read, "message", f);
            else if (f == u"sender")
              r.textField(m.sender, "message", f);
            else if (f == u"forwarded")
              r.flagField(m.forwarded, "message", f);
            else
              r.skipValue();
          });
          appendRecord(std::move(m));
        });
      } else if (key == u"groups") {
        m_groups.clear();
        if (!r.listField("store", key))
          return;
        r.eachElement([&] {
          if (r.kind() != StoreReader::Kind::object)
            r.fail("a group is not an object");
          GroupChat g;
          g.createdAt = now;
          r.eachMember([&](QStringView f) {
            if (f == u"ownerId")
              r.textField(g.ownerId, "group", f);
            else if (f == u"groupId")
              r.textField(g.groupId, "group", f);
            else if (f == u"name")
              r.textField(g.name, "group", f);
            else if (f == u"admin")
              r.textField(g.adminVladHex, "group", f);
            else if (f == u"createdAt")
              r.timeField(g.createdAt, "group", f);
            else if (f == u"left")
              r.flagField(g.left, "group", f);
            else if (f == u"adminVerified")
              r.flagField(g.adminVerified, "group", f);
            else if (f == u"members") {
              g.members.clear();
              if (!r.listField("group", f))
                return;
              // Members that are not texts are skipped, the others taken as they stand.
              r.eachElement([&] {
                if (r.kind() == StoreReader::Kind::string)
                  g.members.append(r.text());
                else
                  r.skipValue();
              });
            } else {
              r.skipValue();
            }
          });
          m_groups.append(std::move(g));
        });
      } else if (key == u"lastRead") {
        m_lastRead.clear();
        const StoreReader::Kind k = r.kind();
        if (k == StoreReader::Kind::null)
          return r.null();
        if (k != StoreReader::Kind::object)
          r.fail("\"lastRead\" is not an object");
        r.eachMember([&](QStringView threadKey) {
          const QString keyText = threadKey.toString();
          const StoreReader::Kind vk = r.kind();
          if (vk == StoreReader::Kind::null)
            return r.null();
          if (vk != StoreReader::Kind::string)
            r.fail("a last-read time is not a text");
          QString scratch;
          if (auto t = LocalTime::parse(r.string(scratch)))
            m_lastRead.insert(keyText, *t);
        });
      } else {
        r.skipValue();
      }
    });
    if (!r.atEnd())
      r.fail("text after the stored object");
  } catch (const std::exception &e) {
    qDebug().noquote() << "MessagingStore: discarding unreadable store:" << e.what();
    clearAll();
    // The next write would replace the text for good: keep it beside the store first.
    keepUnreadableText(platform::Preferences::instance(), QString::fromLatin1(kStorageKey), text,
                       "MessagingStore");
  }
}

QCoro::Task<void> MessagingStore::batch(std::function<QCoro::Task<void>()> action) {
  ++m_batchDepth;
  std::exception_ptr failure;
  try {
    QCoro::Task<void> running = action();
    co_await running;
  } catch (...) {
    failure = std::current_exception();
  }
  --m_batchDepth;
  if (m_batchDepth == 0 && m_dirty) {
    m_dirty = false;
    submit();
    emit changed();
  }
  if (failure)
    std::rethrow_exception(failure);
}

// ---- queries

QList<MessageRecord> MessagingStore::messagesWith(const QString &ownerId, const QString &threadKey) const {
  QList<MessageRecord> out;
  const Thread *t = thread(lastReadKey(ownerId, threadKey));
  if (!t)
    return out;
  out.reserve(static_cast<qsizetype>(t->positions.size()));
  for (quint32 pos : t->positions)
    out.append(at(pos));
  auto byTime = [](const MessageRecord &a, const MessageRecord &b) { return a.time < b.time; };
  // Positions are in arrival order, so equal times keep it.
  if (!std::is_sorted(out.begin(), out.end(), byTime))
    std::stable_sort(out.begin(), out.end(), byTime);
  return out;
}

std::optional<MessageRecord> MessagingStore::lastMessageWith(const QString &ownerId,
                                                             const QString &threadKey) const {
  const Thread *t = thread(lastReadKey(ownerId, threadKey));
  if (!t || !t->hasNewest)
    return std::nullopt;
  // Messages arrive mostly in time order, so the newest is found near the end; of equal times
  // the one that came last is last in the sorted thread too.
  for (auto it = t->positions.rbegin(); it != t->positions.rend(); ++it) {
    const MessageRecord &r = at(*it);
    if (r.time.instantMicros() == t->newest)
      return r;
  }
  return std::nullopt;
}

std::optional<Contact> MessagingStore::contact(const QString &ownerId, const QString &vladHex) const {
  for (const Contact &c : m_contacts)
    if (c.ownerId == ownerId && c.vladHex == vladHex)
      return c;
  return std::nullopt;
}

QList<Contact> MessagingStore::contacts(const QString &ownerId) const {
  std::vector<std::pair<qint64, Contact>> found;
  for (const Contact &c : m_contacts)
    if (c.ownerId == ownerId)
      found.emplace_back(newestIn(lastReadKey(ownerId, c.vladHex)), c);
  std::stable_sort(found.begin(), found.end(),
                   [](const auto &a, const auto &b) { return a.first > b.first; });
  QList<Contact> out;
  out.reserve(static_cast<qsizetype>(found.size()));
  for (auto &f : found)
    out.append(std::move(f.second));
  return out;
}

QList<Contact> MessagingStore::chatContacts(const QString &ownerId) const {
  QList<Contact> out;
  for (const Contact &c : contacts(ownerId))
    if (c.inChatList)
      out.append(c);
  return out;
}

QList<GroupChat> MessagingStore::groups(const QString &ownerId) const {
  std::vector<std::pair<qint64, GroupChat>> found;
  for (const GroupChat &g : m_groups) {
    if (g.ownerId != ownerId)
      continue;
    const Thread *t = thread(lastReadKey(ownerId, groupThreadKey(g.groupId)));
    qint64 activity = g.createdAt.instantMicros();
    if (t && t->hasNewest && t->newest > activity)
      activity = t->newest;
    found.emplace_back(activity, g);
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto &a, const auto &b) { return a.first > b.first; });
  QList<GroupChat> out;
  out.reserve(static_cast<qsizetype>(found.size()));
  for (auto &f : found)
    out.append(std::move(f.second));
  return out;
}

std::optional<GroupChat> MessagingStore::group(const QString &ownerId, const QString &groupId) const {
  for (const GroupChat &g : m_groups)
    if (g.ownerId == ownerId && g.groupId == groupId)
      return g;
  return std::nullopt;
}

int MessagingStore::unreadWith(const QString &ownerId, const QString &threadKey) const {
  const QString key = lastReadKey(ownerId, threadKey);
  const Thread *t = thread(key);
  if (!t)
    return 0;
  if (t->unread < 0) {
    const auto lr = m_lastRead.constFind(key);
    const bool hasLastRead = lr != m_lastRead.constEnd();
    int n = 0;
    for (quint32 pos : t->positions) {
      const MessageRecord &m = at(pos);
      if (!m.mine && !m.forwarded && (!hasLastRead || m.time > *lr))
        ++n;
    }
    t->unread = n;
  }
  return t->unread;
}

int MessagingStore::totalUnread(const QString &ownerId) const {
  int total = 0;
  for (const Contact &c : m_contacts)
    if (c.ownerId == ownerId)
      total += unreadWith(ownerId, c.vladHex);
  for (const GroupChat &g : m_groups)
    if (g.ownerId == ownerId)
      total += unreadWith(ownerId, groupThreadKey(g.groupId));
  return total;
}

std::optional<LocalTime> MessagingStore::lastRead(const QString &ownerId, const QString &threadKey) const {
  const auto it = m_lastRead.constFind(lastReadKey(ownerId, threadKey));
  if (it == m_lastRead.constEnd())
    return std::nullopt;
  return *it;
}

// ---- changes

QCoro::Task<void> MessagingStore::addMessage(MessageRecord record) {
  appendRecord(std::move(record));
  changedSaveAndNotify();
  co_return;
}

QCoro::Task<void> MessagingStore::addOrUpdateContact(const Contact &contact) {
  auto it = std::find_if(m_contacts.begin(), m_contacts.end(), [&](const Contact &c) {
    return c.ownerId == contact.ownerId && c.vladHex == contact.vladHex;
  });
  if (it == m_contacts.end()) {
    Contact c = contact;
    interned(c.ownerId);
    m_contacts.append(std::move(c));
  } else {
    *it = it->copyWith(contact.nickname.isEmpty() ? it->nickname : contact.nickname, contact.verified, true);
  }
  changedSaveAndNotify();
  co_return;
}

QCoro::Task<void> MessagingStore::setContactVerified(const QString &ownerId, const QString &vladHex,
                                                     bool verified) {
  for (Contact &c : m_contacts) {
    if (c.ownerId == ownerId && c.vladHex == vladHex) {
      if (c.verified != verified) {
        c = c.copyWith(std::nullopt, verified);
        changedSaveAndNotify();
      }
      break;
    }
  }
  co_return;
}

QCoro::Task<void> MessagingStore::restoreToChatList(const QString &ownerId, const QString &vladHex) {
  for (Contact &c : m_contacts) {
    if (c.ownerId == ownerId && c.vladHex == vladHex) {
      if (!c.inChatList) {
        c = c.copyWith(std::nullopt, std::nullopt, true);
        changedSaveAndNotify();
      }
      break;
    }
  }
  co_return;
}

QCoro::Task<void> MessagingStore::setContactNickname(const QString &ownerId, const QString &vladHex,
                                                     const QString &nickname) {
  const QString trimmed = nickname.trimmed();
  for (Contact &c : m_contacts) {
    if (c.ownerId == ownerId && c.vladHex == vladHex) {
      if (c.nickname != trimmed) {
        c = c.copyWith(trimmed);
        changedSaveAndNotify();
      }
      break;
    }
  }
  co_return;
}

QCoro::Task<void> MessagingStore::markThreadRead(const QString &ownerId, const QString &threadKey) {
  if (unreadWith(ownerId, threadKey) > 0) {
    const QString key = lastReadKey(ownerId, threadKey);
    // A stamp is later than every message stamped here before, so the newest one is read too.
    m_lastRead.insert(key, Clock::instance().stamp());
    if (Thread *t = thread(key))
      t->unread = -1;
    changedSaveAndNotify();
  }
  co_return;
}

QCoro::Task<void> MessagingStore::markMineRead(const QString &ownerId, const QString &peerVladHex) {
  Thread *t = thread(lastReadKey(ownerId, peerVladHex));
  bool any = false;
  if (t) {
    for (quint32 pos : t->positions) {
      const MessageRecord &m = at(pos);
      if (m.mine && !m.read) {
        mutableAt(pos).read = true;
        any = true;
      }
    }
  }
  if (any)
    changedSaveAndNotify();
  co_return;
}

QCoro::Task<void> MessagingStore::putGroup(const GroupChat &group) {
  auto it = std::find_if(m_groups.begin(), m_groups.end(), [&](const GroupChat &g) {
    return g.ownerId == group.ownerId && g.groupId == group.groupId;
  });
  if (it == m_groups.end()) {
    m_groups.append(group);
  } else {
    if (*it == group)
      co_return;
    *it = group;
  }
  changedSaveAndNotify();
}

QCoro::Task<void> MessagingStore::removeFromChatList(const QString &ownerId, const QString &vladHex) {
  const QString key = lastReadKey(ownerId, vladHex);
  const Thread *t = thread(key);
  const bool hasMessages = t && !t->positions.empty();
  auto it = std::find_if(m_contacts.begin(), m_contacts.end(),
                         [&](const Contact &c) { return c.ownerId == ownerId && c.vladHex == vladHex; });
  const bool listed = it != m_contacts.end() && it->inChatList;
  if (!hasMessages && !listed)
    co_return;
  if (hasMessages)
    rebuildKeeping(
        [&](const MessageRecord &m) { return !(m.ownerId == ownerId && m.peerVladHex == vladHex); });
  m_lastRead.remove(key);
  if (it != m_contacts.end())
    *it = it->copyWith(std::nullopt, std::nullopt, false);
  changedSaveAndNotify();
}

QCoro::Task<void> MessagingStore::removeGroup(const QString &ownerId, const QString &groupId) {
  m_groups.removeIf([&](const GroupChat &g) { return g.ownerId == ownerId && g.groupId == groupId; });
  const QString threadKey = groupThreadKey(groupId);
  const QString key = lastReadKey(ownerId, threadKey);
  if (const Thread *t = thread(key); t && !t->positions.empty())
    rebuildKeeping(
        [&](const MessageRecord &m) { return !(m.ownerId == ownerId && m.peerVladHex == threadKey); });
  m_lastRead.remove(key);
  changedSaveAndNotify();
  co_return;
}

QCoro::Task<void> MessagingStore::removeOwner(const QString &ownerId) {
  const qsizetype contactsRemoved =
      m_contacts.removeIf([&](const Contact &c) { return c.ownerId == ownerId; });
  const qsizetype groupsRemoved = m_groups.removeIf([&](const GroupChat &g) { return g.ownerId == ownerId; });
  const size_t before = m_count;
  bool ownsMessages = false;
  const QString prefix = ownerId + QLatin1Char('|');
  for (const auto &entry : m_threads)
    if (entry.first.startsWith(prefix) && !entry.second->positions.empty())
      ownsMessages = true;
  if (ownsMessages)
    rebuildKeeping([&](const MessageRecord &m) { return m.ownerId != ownerId; });
  for (auto it = m_lastRead.begin(); it != m_lastRead.end();) {
    if (it.key().startsWith(prefix))
      it = m_lastRead.erase(it);
    else
      ++it;
  }
  if (contactsRemoved > 0 || groupsRemoved > 0 || m_count != before)
    changedSaveAndNotify();
  co_return;
}

// ---- saving

void MessagingStore::changedSaveAndNotify() {
  save();
  notify();
}

void MessagingStore::save() {
  if (m_batchDepth == 0)
    submit();
  else
    m_dirty = true;
}

void MessagingStore::notify() {
  if (m_batchDepth == 0)
    emit changed();
  else
    m_dirty = true;
}

void MessagingStore::submit() {
  if (!m_loaded)
    return;
  Snapshot s;
  s.gen = ++m_genRequested;
  s.chunks = m_chunks;
  s.contacts = m_contacts;
  s.groups = m_groups;
  s.lastRead = m_lastRead;
  m_writer->submit(std::move(s));
}

void MessagingStore::onWritten(quint64 gen, const QString &error) {
  // flush() hears of a result directly; the queued report of the same write comes later.
  if (gen <= m_genHandled)
    return;
  m_genHandled = gen;
  if (error.isEmpty()) {
    m_genWritten = gen;
    m_lastError.clear();
    m_retryDelayMs = 0;
    resumeWaiters();
    return;
  }
  if (gen < m_genRequested)
    return; // a newer state is already on its way
  m_lastError = error;
  qDebug().noquote() << "MessagingStore: cannot save the chats, trying again:" << error;
  // Waiters for this state hear of the failure; the state stays unsaved and is written again.
  std::vector<SaveWaiter *> failed;
  std::erase_if(m_waiters, [&](SaveWaiter *w) {
    if (w->gen > gen)
      return false;
    w->error = error;
    failed.push_back(w);
    return true;
  });
  m_retryDelayMs = m_retryDelayMs == 0 ? kFirstRetryMs : std::min(m_retryDelayMs * 2, kMaxRetryMs);
  m_retry.start(m_retryDelayMs);
  for (SaveWaiter *w : failed)
    w->handle.resume();
}

void MessagingStore::resumeWaiters() {
  std::vector<SaveWaiter *> ready;
  std::erase_if(m_waiters, [&](SaveWaiter *w) {
    if (w->gen > m_genWritten)
      return false;
    ready.push_back(w);
    return true;
  });
  for (SaveWaiter *w : ready)
    w->handle.resume();
}

bool MessagingStore::hasUnsavedChanges() const {
  return m_dirty || m_genWritten < m_genRequested;
}

QCoro::Task<void> MessagingStore::saved() {
  if (m_genWritten >= m_genRequested)
    co_return;
  SaveWaiter w{this, m_genRequested, {}, {}};
  co_await w;
}

bool MessagingStore::flush() {
  if (!m_loaded)
    return true;
  Writer::Result r = m_writer->waitIdle();
  onWritten(r.gen, r.error);
  if (hasUnsavedChanges()) {
    m_dirty = false;
    m_retry.stop();
    submit();
    r = m_writer->waitIdle();
    onWritten(r.gen, r.error);
  }
  return m_genWritten >= m_genRequested;
}

QString MessagingStore::encode() const {
  Snapshot s;
  s.chunks = m_chunks;
  s.contacts = m_contacts;
  s.groups = m_groups;
  s.lastRead = m_lastRead;
  const std::string text = s.encode();
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void MessagingStore::setWriterForTesting(std::function<void(const QString &, const QString &)> writer) {
  m_writer->waitIdle();
  m_writer->setWriteFn(std::move(writer));
}

void MessagingStore::resetForTesting() {
  m_writer->dropPending();
  m_writer->waitIdle();
  m_writer->setWriteFn(nullptr);
  m_retry.stop();
  m_retryDelayMs = 0;
  clearAll();
  m_loaded = false;
  m_batchDepth = 0;
  m_dirty = false;
  m_genWritten = m_genHandled = m_genRequested;
  m_lastError.clear();
  resumeWaiters();
}

} // namespace tallowmark
