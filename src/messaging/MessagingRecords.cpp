#include "MessagingRecords.h"

#include "base/TextHelpers.h"
#include "base/json/JsonPullReader.h"
#include "base/json/JsonWriter.h"

#include <openssl/evp.h>

#include <array>
#include <string_view>

namespace tallowmark {

namespace {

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

namespace records {

namespace {

// One stored member of a record. `when` leaves a member out of the text: "sender" only when
// it is not empty, "forwarded" only when true.
template <typename R> struct Field {
  enum class Kind { text, flag, time, texts };
  enum class When { always, notEmpty, isTrue };
  std::string_view name;
  Kind kind;
  QString R::*text = nullptr;
  bool R::*flag = nullptr;
  LocalTime R::*time = nullptr;
  QStringList R::*texts = nullptr;
  When when = When::always;
};

template <typename R>
constexpr Field<R> textF(std::string_view n, QString R::*m,
                         typename Field<R>::When w = Field<R>::When::always) {
  return {n, Field<R>::Kind::text, m, nullptr, nullptr, nullptr, w};
}
template <typename R>
constexpr Field<R> flagF(std::string_view n, bool R::*m, typename Field<R>::When w = Field<R>::When::always) {
  return {n, Field<R>::Kind::flag, nullptr, m, nullptr, nullptr, w};
}
template <typename R> constexpr Field<R> timeF(std::string_view n, LocalTime R::*m) {
  return {n, Field<R>::Kind::time, nullptr, nullptr, m, nullptr};
}
template <typename R> constexpr Field<R> textsF(std::string_view n, QStringList R::*m) {
  return {n, Field<R>::Kind::texts, nullptr, nullptr, nullptr, m};
}

using CF = Field<Contact>;
using MF = Field<MessageRecord>;
using GF = Field<GroupChat>;

const std::array kContactFields{
    textF<Contact>("ownerId", &Contact::ownerId), textF<Contact>("vladHex", &Contact::vladHex),
    textF<Contact>("nickname", &Contact::nickname), flagF<Contact>("verified", &Contact::verified),
    flagF<Contact>("inChatList", &Contact::inChatList)};

const std::array kMessageFields{
    textF<MessageRecord>("ownerId", &MessageRecord::ownerId),
    textF<MessageRecord>("peerVladHex", &MessageRecord::peerVladHex),
    textF<MessageRecord>("body", &MessageRecord::body),
    flagF<MessageRecord>("mine", &MessageRecord::mine),
    timeF<MessageRecord>("time", &MessageRecord::time),
    flagF<MessageRecord>("verified", &MessageRecord::verified),
    textF<MessageRecord>("error", &MessageRecord::error),
    flagF<MessageRecord>("read", &MessageRecord::read),
    textF<MessageRecord>("sender", &MessageRecord::sender, MF::When::notEmpty),
    flagF<MessageRecord>("forwarded", &MessageRecord::forwarded, MF::When::isTrue)};

const std::array kGroupFields{textF<GroupChat>("ownerId", &GroupChat::ownerId),
                              textF<GroupChat>("groupId", &GroupChat::groupId),
                              textF<GroupChat>("name", &GroupChat::name),
                              textF<GroupChat>("admin", &GroupChat::adminVladHex),
                              textsF<GroupChat>("members", &GroupChat::members),
                              timeF<GroupChat>("createdAt", &GroupChat::createdAt),
                              flagF<GroupChat>("left", &GroupChat::left),
                              flagF<GroupChat>("adminVerified", &GroupChat::adminVerified)};

template <typename R, size_t N>
void writeFields(std::string &out, const R &rec, const std::array<Field<R>, N> &fields) {
  json::ObjectWriter o(out);
  for (const Field<R> &f : fields) {
    switch (f.kind) {
    case Field<R>::Kind::text:
      if (f.when == Field<R>::When::notEmpty && (rec.*f.text).isEmpty())
        break;
      o.text(f.name, rec.*f.text);
      break;
    case Field<R>::Kind::flag:
      if (f.when == Field<R>::When::isTrue && !(rec.*f.flag))
        break;
      o.flag(f.name, rec.*f.flag);
      break;
    case Field<R>::Kind::time:
      writeTime(o.key(f.name), rec.*f.time);
      break;
    case Field<R>::Kind::texts: {
      std::string &s = o.key(f.name);
      s += '[';
      const QStringList &list = rec.*f.texts;
      for (qsizetype i = 0; i < list.size(); ++i) {
        if (i)
          s += ',';
        json::appendString(s, list[i]);
      }
      s += ']';
      break;
    }
    }
  }
}

template <typename R, size_t N>
void readFields(json::PullReader &r, R &rec, const std::array<Field<R>, N> &fields, const char *what) {
  if (r.kind() != json::PullReader::Kind::object)
    r.fail(std::string("a ") + what + " is not an object");
  r.eachMember([&](std::string_view key) {
    const Field<R> *f = nullptr;
    for (const Field<R> &c : fields)
      if (c.name == key) {
        f = &c;
        break;
      }
    if (!f)
      return r.skipValue();
    switch (f->kind) {
    case Field<R>::Kind::text:
      return r.textField(rec.*f->text, what, key);
    case Field<R>::Kind::flag:
      return r.flagField(rec.*f->flag, what, key);
    case Field<R>::Kind::time: {
      const auto k = r.kind();
      if (k == json::PullReader::Kind::null)
        return r.null();
      if (k != json::PullReader::Kind::string)
        r.typeFault(what, key, "a text");
      std::string scratch;
      if (auto t = LocalTime::parse(r.string(scratch)))
        rec.*f->time = *t;
      return;
    }
    case Field<R>::Kind::texts: {
      QStringList &list = rec.*f->texts;
      list.clear();
      if (!r.listField(what, key))
        return;
      // Elements that are not texts are skipped, the others taken as they stand.
      r.eachElement([&] {
        if (r.kind() == json::PullReader::Kind::string)
          list.append(r.text());
        else
          r.skipValue();
      });
      return;
    }
    }
  });
}

} // namespace

void writeTime(std::string &out, const LocalTime &t) {
  out += '"';
  t.appendTo(out);
  out += '"';
}

void write(std::string &out, const Contact &c) {
  writeFields(out, c, kContactFields);
}
void write(std::string &out, const MessageRecord &m) {
  writeFields(out, m, kMessageFields);
}
void write(std::string &out, const GroupChat &g) {
  writeFields(out, g, kGroupFields);
}

void read(json::PullReader &r, Contact &c) {
  readFields(r, c, kContactFields, "contact");
}
void read(json::PullReader &r, MessageRecord &m) {
  readFields(r, m, kMessageFields, "message");
}
void read(json::PullReader &r, GroupChat &g) {
  readFields(r, g, kGroupFields, "group");
}

} // namespace records

} // namespace tallowmark
