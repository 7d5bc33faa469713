#include "ActivityStore.h"

#include "base/StoredText.h"

#include "shell/NotificationService.h"

#include "platform/Preferences.h"

#include <QDebug>

#include <nlohmann/json.hpp>

namespace tallowmark {

namespace {

using ojson = nlohmann::ordered_json;

const char *const kStatusNames[] = {"approved", "denied", "failed", "pending"};
const char *const kKindNames[] = {"document", "email", "entry", "payment"};

QString text(const std::string &s) {
  return QString::fromStdString(s);
}

std::string utf8(const QString &s) {
  return s.toStdString();
}

// A text field: the text, or none for a missing key or null.
std::optional<QString> optText(const ojson &j, const char *key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null())
    return std::nullopt;
  if (!it->is_string())
    throw HistoryFormatError(std::string("\"") + key + "\" is not a text");
  return text(it->get_ref<const std::string &>());
}

LocalTime timeOf(const ojson &j) {
  const auto t = optText(j, "time");
  if (t) {
    if (auto parsed = LocalTime::parse(QStringView(*t)))
      return *parsed;
  }
  return Clock::instance().nowPrecise();
}

// The member named by the value under key; -1 for none, also for a value that is not a text.
template <size_t N> int memberIndex(const ojson &j, const char *key, const char *const (&names)[N]) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string())
    return -1;
  const std::string &name = it->get_ref<const std::string &>();
  for (size_t i = 0; i < N; ++i)
    if (name == names[i])
      return static_cast<int>(i);
  return -1;
}

ojson optJson(const std::optional<QString> &v) {
  return v ? ojson(utf8(*v)) : ojson(nullptr);
}

// Spans of raw JSON text. The text has already been parsed, so this only has to find where
// values begin and end.
size_t skipWs(const std::string &s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r'))
    ++i;
  return i;
}

size_t skipString(const std::string &s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\')
      ++i;
    else if (s[i] == '"')
      return i + 1;
  }
  return s.size();
}

size_t skipValue(const std::string &s, size_t i) {
  if (i >= s.size())
    return i;
  if (s[i] == '"')
    return skipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    for (; i < s.size(); ++i) {
      const char c = s[i];
      if (c == '"') {
        i = skipString(s, i) - 1;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0)
          return i + 1;
      }
    }
    return s.size();
  }
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\t' &&
         s[i] != '\n' && s[i] != '\r')
    ++i;
  return i;
}

// The raw texts of the elements of the top-level member "messages" (the last one when the
// key repeats, as the parser keeps it).
std::vector<std::string> rawMessageItems(const std::string &s) {
  std::vector<std::string> items;
  size_t i = skipWs(s, 0);
  if (i >= s.size() || s[i] != '{')
    return items;
  i = skipWs(s, i + 1);
  while (i < s.size() && s[i] == '"') {
    const size_t keyEnd = skipString(s, i);
    const std::string key = ojson::parse(s.substr(i, keyEnd - i)).get<std::string>();
    i = skipWs(s, keyEnd);
    i = skipWs(s, i + 1); // ':'
    const size_t valueEnd = skipValue(s, i);
    if (key == "messages") {
      items.clear();
      if (s[i] == '[') {
        size_t k = skipWs(s, i + 1);
        while (k < valueEnd && s[k] != ']') {
          const size_t e = skipValue(s, k);
          items.push_back(s.substr(k, e - k));
          k = skipWs(s, e);
          if (k < valueEnd && s[k] == ',')
            k = skipWs(s, k + 1);
        }
      }
    }
    i = skipWs(s, valueEnd);
    if (i < s.size() && s[i] == ',')
      i = skipWs(s, i + 1);
  }
  return items;
}


} // namespace

QString authStatusName(AuthStatus s) {
  return QLatin1String(kStatusNames[static_cast<int>(s)]);
}

QString signKindName(SignKind k) {
  return QLatin1String(kKindNames[static_cast<int>(k)]);
}

AuthEvent AuthEvent::fromJson(const ojson &j) {
  AuthEvent e;
  e.id = optText(j, "id");
  e.relyingParty = optText(j, "relyingParty").value_or(QString());
  e.time = timeOf(j);
  const int status = memberIndex(j, "status", kStatusNames);
  e.status = status < 0 ? AuthStatus::approved : static_cast<AuthStatus>(status);
  e.detail = optText(j, "detail");
  return e;
}

ojson AuthEvent::toJson() const {
  ojson j;
  j["relyingParty"] = utf8(relyingParty);
  j["time"] = utf8(time.toString());
  j["status"] = kStatusNames[static_cast<int>(status)];
  j["detail"] = optJson(detail);
  if (id)
    j["id"] = utf8(*id);
  return j;
}

AuthEvent AuthEvent::copyWith(const std::optional<QString> &newDetail, AuthStatus newStatus) const {
  AuthEvent e = *this;
  e.detail = newDetail;
  e.status = newStatus;
  return e;
}

SignEvent SignEvent::fromJson(const ojson &j) {
  SignEvent e;
  e.title = optText(j, "title").value_or(QString());
  e.time = timeOf(j);
  const int kind = memberIndex(j, "kind", kKindNames);
  e.kind = kind < 0 ? SignKind::entry : static_cast<SignKind>(kind);
  e.subtitle = optText(j, "subtitle");
  return e;
}

ojson SignEvent::toJson() const {
  ojson j;
  j["title"] = utf8(title);
  j["time"] = utf8(time.toString());
  j["kind"] = kKindNames[static_cast<int>(kind)];
  j["subtitle"] = optJson(subtitle);
  return j;
}

ActivityStore &ActivityStore::instance() {
  static ActivityStore *s = new ActivityStore;
  return *s;
}

QCoro::Task<void> ActivityStore::load() {
  platform::Preferences &prefs = platform::Preferences::instance();
  m_prefs = &prefs;
  const std::optional<QString> stored =
      readStoredText(prefs, QString::fromLatin1(kStorageKey), "ActivityStore", "history");
  if (stored) {
    // Entries read before a fault stay; the lists after it keep what they held.
    try {
      const std::string raw = stored->toStdString();
      const ojson j = ojson::parse(raw);
      if (!j.is_object())
        throw HistoryFormatError("the stored history is not an object");
      auto listOf = [&](const char *key) -> const ojson * {
        auto it = j.find(key);
        if (it == j.end() || it->is_null())
          return nullptr;
        if (!it->is_array())
          throw HistoryFormatError(std::string("\"") + key + "\" is not a list");
        return &*it;
      };
      m_auth.clear();
      if (const ojson *items = listOf("auth")) {
        for (const ojson &item : *items) {
          if (!item.is_object())
            throw HistoryFormatError("a sign-in entry is not an object");
          m_auth.append(AuthEvent::fromJson(item));
        }
      }
      m_sign.clear();
      if (const ojson *items = listOf("sign")) {
        for (const ojson &item : *items) {
          if (!item.is_object())
            throw HistoryFormatError("a signing entry is not an object");
          m_sign.append(SignEvent::fromJson(item));
        }
      }
      m_messages.clear();
      if (const ojson *items = listOf("messages")) {
        const std::vector<std::string> rawItems = rawMessageItems(raw);
        for (size_t i = 0; i < items->size() && i < rawItems.size(); ++i) {
          if (!(*items)[i].is_object())
            throw HistoryFormatError("a message entry is not an object");
          m_messages.push_back(rawItems[i]);
        }
      }
    } catch (const std::exception &e) {
      qDebug().noquote() << "ActivityStore: stopped reading the stored history:" << e.what();
      keepUnreadableText(prefs, QString::fromLatin1(kStorageKey), *stored, "ActivityStore");
    }
  }
  emit changed();
  co_return;
}

QString ActivityStore::encode() const {
  ojson auth = ojson::array(), sign = ojson::array();
  for (const AuthEvent &e : m_auth)
    auth.push_back(e.toJson());
  for (const SignEvent &e : m_sign)
    sign.push_back(e.toJson());
  const auto handler = ojson::error_handler_t::replace;
  std::string out = "{\"auth\":" + auth.dump(-1, ' ', false, handler) +
                    ",\"sign\":" + sign.dump(-1, ' ', false, handler) + ",\"messages\":[";
  for (size_t i = 0; i < m_messages.size(); ++i) {
    if (i)
      out += ',';
    out += m_messages[i];
  }
  out += "]}";
  return QString::fromStdString(out);
}

void ActivityStore::save() {
  if (!m_prefs)
    return;
  m_prefs->setString(QString::fromLatin1(kStorageKey), encode());
}

QCoro::Task<void> ActivityStore::addAuth(const AuthEvent &event) {
  m_auth.prepend(event);
  save();
  emit changed();
  co_return;
}

QCoro::Task<bool> ActivityStore::updateAuth(const QString &id, const std::optional<QString> &detail,
                                            AuthStatus status) {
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

QCoro::Task<bool> ActivityStore::updateAuthWhere(const QString &id, std::function<bool(const AuthEvent &)> which,
                                                 const std::optional<QString> &detail, AuthStatus status) {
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
  m_sign.prepend(event);
  save();
  emit changed();
  // Started, not awaited: the notification never holds up or fails the history.
  NotificationService::instance().showSigning(event.title);
  co_return;
}

void ActivityStore::resetForTesting() {
  m_prefs = nullptr;
  m_auth.clear();
  m_sign.clear();
  m_messages.clear();
}

} // namespace tallowmark
