// The records of the chat store and their stored form: each field is named once, in a table
// that both the reader and the writer use.
#pragma once

#include "platform/Clock.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tallowmark {

namespace json {
class PullReader;
}

// "group:" followed by the group id.
QString groupThreadKey(const QString &groupId);
// The short display id of a VLAD: the shortened SHA3-256 of its bytes, or the shortened text
// itself when it is not hex.
QString shortId(const QString &vladHex);
// The owner id, "|" and the thread key.
QString lastReadKey(const QString &ownerId, const QString &threadKey);

struct Contact {
  QString ownerId;
  QString vladHex;
  QString nickname;
  bool verified = false;
  bool inChatList = true;
  // The user added this contact (by its VLAD, or at start with "--peers") or named and saved it;
  // false for a contact made because a message came in. Only such a contact is ever shown as
  // verified or has its links previewed without a tap: anyone can sign a message with a key
  // of their own.
  bool added = false;
  // When this installation first stored the contact: where a contact without messages stands in
  // the chat list, so that it keeps its place however often the list is built. Unknown for
  // contacts stored before it was kept.
  std::optional<LocalTime> addedAt = std::nullopt;

  // Shown with the verified mark: added by the user, and the last message's signature checked.
  bool trusted() const { return added && verified; }

  Contact copyWith(std::optional<QString> newNickname, std::optional<bool> newVerified = std::nullopt,
                   std::optional<bool> newInChatList = std::nullopt) const;
  // The trimmed nickname when it says more than the shortened VLAD, otherwise the short id.
  QString displayName() const;

  bool operator==(const Contact &) const = default;
};

struct MessageRecord {
  QString ownerId;
  QString peerVladHex; // the thread key
  QString body;
  bool mine = false;
  LocalTime time;
  bool verified = false;
  QString error;
  bool read = false;
  QString sender; // group messages only
  bool forwarded = false;
  // A group text's time as its writer stamped it, when the text carried it; `time` is when it
  // was stored here. None for my own messages, whose time is the writer's.
  std::optional<LocalTime> sentAt = std::nullopt;
  // My one-to-one message that no storing node has confirmed yet: the core's outbox id of its
  // send, which the core puts again until it is confirmed or refused. Empty once sent. A send
  // that ended refused keeps the reason in `error`.
  QString pending = QString();

  // The writer's time: with the sender and the body, what names one group message on every
  // member's device.
  LocalTime writtenAt() const { return sentAt.value_or(time); }

  bool isPending() const { return mine && !pending.isEmpty(); }
  bool notSent() const { return mine && pending.isEmpty() && !error.isEmpty(); }

  bool operator==(const MessageRecord &) const = default;
};

struct GroupChat {
  QString ownerId;
  QString groupId;
  QString name;
  QString adminVladHex;
  QStringList members;
  LocalTime createdAt;
  bool left = false;
  bool adminVerified = true;
  // Members no roster of the admin's has reached yet (their invite failed); kept by the admin
  // until one does.
  QStringList uninvited = {};

  bool isAdmin(const QString &vladHex) const { return vladHex == adminVladHex; }
  GroupChat copyWith(const QStringList &newMembers, std::optional<QString> newName = std::nullopt,
                     std::optional<QString> newAdmin = std::nullopt,
                     std::optional<bool> newLeft = std::nullopt,
                     std::optional<bool> newAdminVerified = std::nullopt) const;

  bool operator==(const GroupChat &) const = default;
};

namespace records {

// The stored object of each record, members in their fixed order.
void write(std::string &out, const Contact &c);
void write(std::string &out, const MessageRecord &m);
void write(std::string &out, const GroupChat &g);
// The stored object of a message without its owner and thread, for a journal line that names
// them by an earlier message of the same thread.
void writeInThread(std::string &out, const MessageRecord &m);
void writeTime(std::string &out, const LocalTime &t);

// Reads one stored object into the record; a member that is missing or null keeps the value
// the record has (the caller sets the defaults), an unknown member is skipped and a member of
// another type throws json::JsonError.
void read(json::PullReader &r, Contact &c);
void read(json::PullReader &r, MessageRecord &m);
// The same, with the owner, thread and sender texts taken from shared(utf8): they repeat in
// every record, so a long list keeps one copy of each.
void read(json::PullReader &r, MessageRecord &m, const std::function<QString(std::string_view)> &shared);
void read(json::PullReader &r, GroupChat &g);

// The members of a stored message, in the order of its table, for a reader that keeps the texts
// where they lie in the stored text instead of making a MessageRecord.
enum class MessageMember : uint8_t {
  ownerId,
  peerVladHex,
  body,
  mine,
  time,
  verified,
  error,
  read,
  sender,
  forwarded,
  sentAt,
  pending,
  unknown
};
// The member named key; the one after `before` (the member read last) is tried first, since
// stored members come in the table's order.
MessageMember messageMember(std::string_view key, MessageMember before);
std::string_view messageMemberName(MessageMember m);

} // namespace records

} // namespace tallowmark
