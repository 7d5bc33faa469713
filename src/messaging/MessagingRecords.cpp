/*
 * Maps contacts, messages and groups to stored JSON objects and back through one table of fields
 * per record type, and derives the text keys and short ids of the chat store. Writing and reading
 * walk the same table, so a row's place is its member's place in the stored text, and one new row
 * serves both directions. The rows of the message table are also numbered by MessageMember, so
 * enum and table must be changed together. Reading leaves absent members as the caller set them,
 * except a contact's "added", which is worked out once the nickname is known.
 */
#include "MessagingRecords.h"

#include "base/TextHelpers.h"
#include "base/store/FieldTable.h"

#include <openssl/evp.h>

#include <array>
#include <string_view>

namespace tallowmark {

namespace {

// The buffer fits the 32 bytes of a SHA3-256 digest, and len is the number OpenSSL wrote; a
// finished digest gives 64 lower-case hex digits.
QString sha3Hex(const QByteArray &bytes) {
  unsigned char out[32];
  unsigned int len = 0;
  EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()), out, &len, EVP_sha3_256(), nullptr);
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char *>(out), static_cast<qsizetype>(len)).toHex());
}

} // namespace

// The prefix keeps a group's thread key apart from a contact's, which is the bare VLAD hex.
QString groupThreadKey(const QString &groupId) {
  return QStringLiteral("group:") + groupId;
}

// An owner id must not contain "|": the store takes the text before the first one as the owner
// when it looks for chats left without an identity.
QString lastReadKey(const QString &ownerId, const QString &threadKey) {
  return ownerId + QLatin1Char('|') + threadKey;
}

QString shortId(const QString &vladHex) {
  if (const auto bytes = hexToBytes(vladHex))
    return shortHex(sha3Hex(*bytes));
  return shortHex(vladHex);
}

// An absent argument keeps the field and a given one wins, so an empty nickname clears the old
// one. "added" and "addedAt" are carried over; a caller that means to change "added" sets it on
// the copy.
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

// The members are replaced on every call, so a caller that changes something else passes the
// present list. Creation time and uninvited members are carried over.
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

using store::flagField;
using store::optTimeField;
using store::textField;
using store::textsField;
using store::timeField;
using MW = store::When<MessageRecord>;

// Before "added" was stored, only the user gave contacts a nickname; so a contact without the
// member counts as added exactly when it has one, and the member is written only where that
// rule does not give the right answer. Files written before keep their bytes, and a contact made
// by an incoming message in such a file is not trusted because of its old "verified".
bool addedByDefault(const Contact &c) {
  return !c.nickname.trimmed().isEmpty();
}
// With a nickname and added by the user, nothing is written. Added by VLAD without a nickname,
// true is written; named but not added, false is written.
bool addedIsSet(const Contact &c) {
  return c.added != addedByDefault(c);
}
void writeAdded(std::string &out, const Contact &c) {
  out += c.added ? "true" : "false";
}
// A value that is not a boolean is left unread and the contact unchanged.
bool readAdded(json::PullReader &r, Contact &c) {
  if (r.kind() != json::PullReader::Kind::boolean)
    return false;
  c.added = r.boolean();
  return true;
}

// These names are the stored format: after a rename, the member in existing files would count as
// unknown and be skipped.
const std::array kContactFields{
    textField<Contact>("ownerId", &Contact::ownerId),
    textField<Contact>("vladHex", &Contact::vladHex),
    textField<Contact>("nickname", &Contact::nickname),
    flagField<Contact>("verified", &Contact::verified),
    flagField<Contact>("inChatList", &Contact::inChatList),
    store::customField<Contact>("added", writeAdded, readAdded, store::When<Contact>::ifSet, addedIsSet),
    optTimeField<Contact>("addedAt", &Contact::addedAt, store::When<Contact>::ifSet)};

// "sender" only when it is not empty, "forwarded" only when true, "sentAt" only when known,
// "pending" only while a send waits for a storing node.
const std::array kMessageFields{textField<MessageRecord>("ownerId", &MessageRecord::ownerId),
                                textField<MessageRecord>("peerVladHex", &MessageRecord::peerVladHex),
                                textField<MessageRecord>("body", &MessageRecord::body),
                                flagField<MessageRecord>("mine", &MessageRecord::mine),
                                timeField<MessageRecord>("time", &MessageRecord::time),
                                flagField<MessageRecord>("verified", &MessageRecord::verified),
                                textField<MessageRecord>("error", &MessageRecord::error),
                                flagField<MessageRecord>("read", &MessageRecord::read),
                                textField<MessageRecord>("sender", &MessageRecord::sender, MW::ifSet),
                                flagField<MessageRecord>("forwarded", &MessageRecord::forwarded, MW::ifSet),
                                optTimeField<MessageRecord>("sentAt", &MessageRecord::sentAt, MW::ifSet),
                                textField<MessageRecord>("pending", &MessageRecord::pending, MW::ifSet)};

// The admin's VLAD is stored as "admin", the one row here whose name differs from its field.
const std::array kGroupFields{
    textField<GroupChat>("ownerId", &GroupChat::ownerId),
    textField<GroupChat>("groupId", &GroupChat::groupId),
    textField<GroupChat>("name", &GroupChat::name),
    textField<GroupChat>("admin", &GroupChat::adminVladHex),
    textsField<GroupChat>("members", &GroupChat::members),
    timeField<GroupChat>("createdAt", &GroupChat::createdAt),
    flagField<GroupChat>("left", &GroupChat::left),
    flagField<GroupChat>("adminVerified", &GroupChat::adminVerified),
    textsField<GroupChat>("uninvited", &GroupChat::uninvited, store::When<GroupChat>::ifSet)};

} // namespace

// The quotes are added here because appendTo writes the bare time; the text between them is what
// LocalTime::parse reads at replay.
void writeTime(std::string &out, const LocalTime &t) {
  out += '"';
  t.appendTo(out);
  out += '"';
}

void write(std::string &out, const Contact &c) {
  store::writeFields(out, c, kContactFields);
}
void write(std::string &out, const MessageRecord &m) {
  store::writeFields(out, m, kMessageFields);
}
void writeInThread(std::string &out, const MessageRecord &m) {
  // Writing starts at the body's row, which leaves out the two before it. The assertion guards the
  // enum only; the table's order has to be kept equal to it by hand.
  static_assert(size_t(MessageMember::ownerId) == 0 && size_t(MessageMember::peerVladHex) == 1);
  store::writeFields(out, m, kMessageFields, size_t(MessageMember::body));
}
void write(std::string &out, const GroupChat &g) {
  store::writeFields(out, g, kGroupFields);
}

void read(json::PullReader &r, Contact &c) {
  static const size_t added = store::rowOf(kContactFields, "added");
  const auto seen = store::readFields(r, c, kContactFields, "a contact");
  c.nickname = plainText(c.nickname);
  // Done after the whole object is read, since the rule needs the nickname as it is kept. A stored
  // false has its bit set in seen and is not overruled.
  if (!seen.test(added))
    c.added = addedByDefault(c);
}
void read(json::PullReader &r, MessageRecord &m) {
  store::readFields(r, m, kMessageFields, "a message");
}
void read(json::PullReader &r, MessageRecord &m, const std::function<QString(std::string_view)> &shared) {
  // The row numbers are looked up by name on the first call and kept, so later records compare
  // numbers instead of names.
  static const size_t owner = store::rowOf(kMessageFields, "ownerId");
  static const size_t thread = store::rowOf(kMessageFields, "peerVladHex");
  static const size_t sender = store::rowOf(kMessageFields, "sender");
  store::readFieldsWith(r, m, kMessageFields, "a message", [&](size_t row, std::string_view utf8) {
    if (row == owner || row == thread || row == sender)
      return shared(utf8);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  });
}
// After body (2) the first guess is mine (3). If "sentAt" follows "sender", the guess at forwarded
// (9) fails and the scan finds 10. After pending (11) the guess would be 12, past the table, so
// only the scan runs.
MessageMember messageMember(std::string_view key, MessageMember before) {
  constexpr size_t n = std::tuple_size_v<decltype(kMessageFields)>;
  // Breaks the build when a row is added without an enum value or the other way round; it compares
  // the counts, not the order.
  static_assert(n == size_t(MessageMember::unknown));
  size_t i = before == MessageMember::unknown ? 0 : size_t(before) + 1;
  if (i < n && kMessageFields[i].name == key)
    return MessageMember(i);
  for (i = 0; i < n; ++i)
    if (kMessageFields[i].name == key)
      return MessageMember(i);
  return MessageMember::unknown;
}

// unknown is one past the last row and must not be used as an index, so it gives an empty name.
std::string_view messageMemberName(MessageMember m) {
  return m == MessageMember::unknown ? std::string_view() : kMessageFields[size_t(m)].name;
}

void read(json::PullReader &r, GroupChat &g) {
  store::readFields(r, g, kGroupFields, "a group");
  g.name = plainText(g.name);
}

} // namespace records

} // namespace tallowmark
