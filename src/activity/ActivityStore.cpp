/*
 * Keeps the sign-in and signing entries in memory and mirrors them as one JSON text through
 * m_file. load() makes one pass over the text for each list and fills the two event lists through
 * the field tables; encode() uses the same tables to write them back. A change first refuses while
 * the stored text is unreadable, then edits its list, saves the whole text and emits changed(), in
 * that order. save() writes nothing until load() has run, so an early change cannot replace a
 * history that was not read yet.
 */
#include "ActivityStore.h"

#include "base/json/JsonPullReader.h"
#include "base/store/FieldTable.h"

#include "platform/Preferences.h"

#include <QCoreApplication>
#include <QDebug>

#include <nlohmann/json.hpp>

namespace tallowmark {

namespace {

// The three lists of the stored text, in their order.
constexpr const char *kAuthList = "auth";
constexpr const char *kSignList = "sign";
constexpr const char *kMessageList = "messages";

// The position of a name is the enum value: "failed" is at 2, which is AuthStatus::failed. The
// enum and this table must keep the same order, and a renamed text is no longer recognised in
// histories already stored.
const char *const kStatusNames[] = {"approved", "denied", "failed", "pending"};
const char *const kKindNames[] = {"document", "email", "entry", "payment"};

// A member named by one of the names; an unknown name, or a value that is not a text, keeps
// the record's value (its default).
template <typename R, typename E, E R::*M, size_t N, const char *const (&Names)[N]>
bool readChoice(json::PullReader &r, R &rec) {
  // The value must be consumed even when it is not a text, or the reader would still stand on it
  // when the next member is read.
  if (r.kind() != json::PullReader::Kind::string) {
    r.skipValue();
    return true;
  }
  std::string scratch;
  const std::string_view name = r.string(scratch);
  for (size_t i = 0; i < N; ++i)
    if (name == Names[i])
      rec.*M = static_cast<E>(i);
  return true;
}

template <typename R, typename E, E R::*M, size_t N, const char *const (&Names)[N]>
void writeChoice(std::string &out, const R &rec) {
  out += '"';
  out += Names[static_cast<int>(rec.*M)];
  out += '"';
}

// "id" last, and only when the entry has one.
const std::array kAuthFields{
    store::textField<AuthEvent>("relyingParty", &AuthEvent::relyingParty),
    store::timeField<AuthEvent>("time", &AuthEvent::time),
    store::customField<AuthEvent>("status",
                                  writeChoice<AuthEvent, AuthStatus, &AuthEvent::status, 4, kStatusNames>,
                                  readChoice<AuthEvent, AuthStatus, &AuthEvent::status, 4, kStatusNames>),
    store::optTextField<AuthEvent>("detail", &AuthEvent::detail),
    store::optTextField<AuthEvent>("id", &AuthEvent::id, store::When<AuthEvent>::ifSet)};

const std::array kSignFields{
    store::textField<SignEvent>("title", &SignEvent::title),
    store::timeField<SignEvent>("time", &SignEvent::time),
    store::customField<SignEvent>("kind", writeChoice<SignEvent, SignKind, &SignEvent::kind, 4, kKindNames>,
                                  readChoice<SignEvent, SignKind, &SignEvent::kind, 4, kKindNames>),
    store::optTextField<SignEvent>("subtitle", &SignEvent::subtitle)};

// Reads the entries of one list; the entries read before a fault stay in it.
template <typename E, size_t N>
void readList(json::PullReader &r, QList<E> &into, const std::array<store::Field<E>, N> &fields,
              const char *list, const char *entry) {
  into.clear();
  // The list was cleared first, so one refused here ends up empty, and when the key occurs twice
  // the last occurrence wins.
  if (!r.listField("the history", list))
    return;
  r.eachElement([&] {
    // Without a stored time an entry is taken as made now.
    E e;
    e.time = Clock::instance().nowPrecise();
    store::readFields(r, e, fields, entry);
    // Appended only once its fields were read: an entry that throws midway is left out, while
    // those before it stay.
    into.append(e);
  });
}

} // namespace

QString authStatusName(AuthStatus s) {
  return QLatin1String(kStatusNames[static_cast<int>(s)]);
}

QString signKindName(SignKind k) {
  return QLatin1String(kKindNames[static_cast<int>(k)]);
}

// An empty newDetail removes the old detail rather than keeping it; id, party and time are carried
// over.
AuthEvent AuthEvent::copyWith(const std::optional<QString> &newDetail, AuthStatus newStatus) const {
  AuthEvent e = *this;
  e.detail = newDetail;
  e.status = newStatus;
  return e;
}

ActivityStore::ActivityStore()
    : m_file(StoredJson::preference(QString::fromLatin1(kStorageKey), QStringLiteral("Your sign-in history"),
                                    "ActivityStore")) {
  // The quit signal can only be connected while an application object exists, so the store must
  // first be used after the application is created for the flush at quit to happen.
  if (auto *app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, [this] { flush(); });
  // The task is dropped here, but QCoro tasks start at once and load() awaits nothing, so the
  // lists are filled when the callback returns.
  m_file.setReload([this] { load(); });
}

ActivityStore &ActivityStore::instance() {
  // Allocated and not deleted, so no destructor runs during static destruction, after the
  // application object is gone.
  static ActivityStore *s = new ActivityStore;
  return *s;
}

QCoro::Task<void> ActivityStore::load() {
  m_loaded = true;
  m_file.reset();
  const std::optional<std::string> stored = m_file.read();
  if (stored) {
    // Entries read before a fault stay; the lists after it keep what they held. A text that is
    // not JSON changes nothing.
    const std::string &raw = *stored;
    try {
      // Checked over the whole text first, because the passes below clear a list before reading
      // it: broken JSON has to throw while the lists are still untouched.
      if (!nlohmann::json::accept(raw))
        throw json::JsonError("the stored history is not JSON");
      // One pass a list, in this order, so a fault leaves the lists after it as they were.
      for (const char *list : {kAuthList, kSignList, kMessageList}) {
        json::PullReader r(raw);
        if (r.kind() != json::PullReader::Kind::object)
          throw json::JsonError("the stored history is not an object");
        // Cleared even if the text lacks the key, so a missing list reads as empty instead of
        // keeping old entries.
        if (std::string_view(list) == kAuthList)
          m_auth.clear();
        else if (std::string_view(list) == kSignList)
          m_sign.clear();
        else
          m_messages.clear();
        r.eachMember([&](std::string_view key) {
          if (key != list)
            return r.skipValue();
          if (std::string_view(list) == kAuthList)
            return readList(r, m_auth, kAuthFields, kAuthList, "a sign-in entry");
          if (std::string_view(list) == kSignList)
            return readList(r, m_sign, kSignFields, kSignList, "a signing entry");
          // Kept as their bytes: this store does not own them.
          m_messages.clear();
          if (!r.listField("the history", key))
            return;
          r.eachElement([&] {
            if (r.kind() != json::PullReader::Kind::object)
              throw json::JsonError("a message entry is not an object");
            // The reader's offset before and after the skip bounds the entry: from 40 to 47 copies
            // the 7 bytes at 40, with their spacing unchanged.
            const size_t begin = r.offset();
            r.skipValue();
            m_messages.push_back(raw.substr(begin, r.offset() - begin));
          });
        });
      }
    } catch (const std::exception &e) {
      qDebug().noquote() << "ActivityStore: stopped reading the stored history:" << e.what();
      m_file.keepAside(raw);
    }
  }
  emit changed();
  co_return;
}

QString ActivityStore::encode() const {
  std::string out;
  {
    json::ObjectWriter o(out);
    auto list = [&](std::string &s, const auto &items, const auto &fields) {
      s += '[';
      for (qsizetype i = 0; i < items.size(); ++i) {
        if (i)
          s += ',';
        store::writeFields(s, items[i], fields);
      }
      s += ']';
    };
    list(o.key(kAuthList), m_auth, kAuthFields);
    list(o.key(kSignList), m_sign, kSignFields);
    std::string &messages = o.key(kMessageList);
    messages += '[';
    for (size_t i = 0; i < m_messages.size(); ++i) {
      if (i)
        messages += ',';
      messages += m_messages[i];
    }
    messages += ']';
  }
  return QString::fromStdString(out);
}

void ActivityStore::refuseWhileReadOnly() const {
  // The history in memory stays what is on the disk, so nothing is lost when it is read again.
  if (m_loaded && m_file.readOnly())
    throw *m_file.readError();
}

void ActivityStore::save() {
  if (m_loaded)
    m_file.write(encode().toStdString());
}

bool ActivityStore::flush() {
  return m_file.retryPending();
}

QCoro::Task<void> ActivityStore::addAuth(const AuthEvent &event) {
  refuseWhileReadOnly();
  m_auth.prepend(event);
  save();
  emit changed();
  co_return;
}

QCoro::Task<bool> ActivityStore::updateAuth(const QString &id, const std::optional<QString> &detail,
                                            AuthStatus status) {
  refuseWhileReadOnly();
  // New entries are prepended, so the first match is the newest; older ones with the same id stay
  // as they are.
  for (AuthEvent &e : m_auth) {
    if (e.id && *e.id == id) {
      e = e.copyWith(detail, status);
      save();
      emit changed();
      co_return true;
    }
  }
  co_return false;
}

QCoro::Task<bool> ActivityStore::updateAuthWhere(const QString &id,
                                                 std::function<bool(const AuthEvent &)> which,
                                                 const std::optional<QString> &detail, AuthStatus status) {
  refuseWhileReadOnly();
  for (AuthEvent &e : m_auth) {
    if (e.id && *e.id == id && which(e)) {
      e = e.copyWith(detail, status);
      save();
      emit changed();
      co_return true;
    }
  }
  co_return false;
}

QCoro::Task<void> ActivityStore::addSign(const SignEvent &event) {
  refuseWhileReadOnly();
  m_sign.prepend(event);
  save();
  emit changed();
  co_return;
}

void ActivityStore::resetForTesting() {
  // With the flag off, save() writes nothing until load() runs again.
  m_loaded = false;
  m_file.reset();
  m_auth.clear();
  m_sign.clear();
  m_messages.clear();
}

} // namespace tallowmark
