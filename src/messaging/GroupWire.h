// The group records carried in sealed one-to-one messages: their writers, the history chunker
// and the reader with its drop rules.
#pragma once

#include "platform/Clock.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tallowmark {

enum class GroupWireKind { roster, text, leave, history };

struct GroupHistoryItem {
  QString sender; // VLAD hex, lower-case once read
  QString body;
  // The writer's own time when the sender of the history knows it, else when it stored the
  // message: with the sender and the body, how the new member knows what it holds already.
  LocalTime time;

  bool operator==(const GroupHistoryItem &) const = default;
};

struct GroupWire {
  // What a remote record may carry; anything past these drops the whole record, so a hostile
  // admin cannot make every send of ours fan out to thousands of addresses.
  static constexpr int kMaxMembers = 256;
  static constexpr int kMaxNameLength = 100;
  static constexpr int kMaxGroupIdLength = 64;
  // The longest name a user may type, and so the longest that is shown.
  static constexpr int kShownNameLength = 60;
  static constexpr int kMaxHistoryRecordBytes = 24576;

  GroupWireKind kind = GroupWireKind::text;
  QString groupId;
  QString name;        // roster
  QString admin;       // roster
  QStringList members; // roster
  QString body;        // text
  // text: the writer's own time ("ts"), which older writers leave out; with the sender and the
  // body it names the message, so a history handed over later can tell it is already here.
  std::optional<LocalTime> sentAt;
  QString newAdmin; // leave; empty for none
  QList<GroupHistoryItem> history;

  // None for a text that is not a readable record (a debug line says why when it broke a limit).
  static std::optional<GroupWire> read(const QString &text);

  // Without a time, the form older writers send.
  static QString textRecord(const QString &groupId, const QString &text,
                            const std::optional<LocalTime> &writtenAt = std::nullopt);
  static QString rosterRecord(const QString &admin, const QString &groupId, const QStringList &members,
                              const QString &name);
  static QString leaveRecord(const QString &groupId, const QString &newAdmin);
  static QString historyRecord(const QString &groupId, const QList<GroupHistoryItem> &items);
  // History records in item order, each at most kMaxHistoryRecordBytes of UTF-8; an item too
  // large for a record of its own is left out.
  static QStringList historyChunks(const QString &groupId, const QList<GroupHistoryItem> &items);

  // "yyyy-MM-ddTHH:mm:ss.zzz" in UTC, three more digits when the microseconds are not zero, "Z".
  static QString utcTime(const LocalTime &t);
  static bool isValidGroupId(const QString &id);

  bool operator==(const GroupWire &) const = default;
};

} // namespace tallowmark
