// Group chats carried over sealed one-to-one sends: one member, the admin, owns the roster;
// every record goes separately to each other member. State is process-wide and static.
#pragma once

#include "GroupSendResult.h"
#include "MessagingRecords.h"
#include "ambrel/bindings/Records.h"
#include "identity/OwnerContext.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace tallowmark {

struct GroupWire;

class GroupMessaging {
public:
  static constexpr const char *kContentType = "application/vnd.tallowmark.group+json";
  // Texts of groups not known yet wait in memory, this many in all.
  static constexpr int kMaxPending = 200;
  // History handed to new members: at most this many of the newest messages.
  static constexpr int kMaxHistoryMessages = 500;

  // Puts the group handler into the transport's content handlers (once, at start-up).
  static void registerHandler();

  // Applies a drain's group records (rosters first); yields the number of new texts stored and,
  // given `stored`, appends those texts to it.
  static QCoro::Task<int> ingest(QList<ambrel::IncomingMessage> incoming, OwnerContext owner, QString ownVlad,
                                 QList<MessageRecord> *stored = nullptr);

  static QCoro::Task<GroupSendResult> send(OwnerContext owner, GroupChat group, QString ownVlad,
                                           QString text);
  // Of these waiting sends, the group messages no send of this process is working on (an earlier
  // process stopped while one went out), each with what it is settled as: not sent.
  static QHash<QString, std::optional<QString>> leftoverSends(const QStringList &pendingIds);
  static QCoro::Task<std::pair<std::optional<GroupChat>, GroupSendResult>>
  create(OwnerContext owner, QStringList memberVlads, QString name, QString ownVlad);
  static QCoro::Task<GroupSendResult> addMembers(OwnerContext owner, GroupChat group, QStringList newMembers,
                                                 QString ownVlad, bool shareHistory);
  static QCoro::Task<GroupSendResult> leave(OwnerContext owner, GroupChat group, QString ownVlad);
  // The admin sends the roster again to a member whose invite failed (GroupChat::uninvited);
  // once it reaches them they are no longer marked.
  static QCoro::Task<GroupSendResult> reinvite(OwnerContext owner, GroupChat group, QString member,
                                               QString ownVlad);

  // The history records addMembers sends, in order.
  static QStringList historyChunksFor(const GroupChat &group);

  static int pendingCount();
  static void resetForTesting();

private:
  static QCoro::Task<int> apply(OwnerContext owner, QString ownVlad, ambrel::IncomingMessage message,
                                GroupWire record, QList<MessageRecord> *stored);
};

} // namespace tallowmark

Q_DECLARE_METATYPE(tallowmark::GroupChat)
Q_DECLARE_METATYPE(tallowmark::GroupSendResult)
