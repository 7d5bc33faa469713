/*
 * Keeps group chats in step between members through four kinds of wire record: roster, text, leave
 * and history. Incoming messages pass through handle, ingest and apply, which checks each against
 * the stored group before acting on it; texts of an unknown group wait in memory until its roster
 * comes. Outgoing operations start from the stored group, validate the request and send through
 * fanOut. If the fan-out ends in an error, create, addMembers and leave store no change, while
 * send, which stores its message first, withdraws it.
 */
#include "GroupMessaging.h"

#include "GroupFanOut.h"
#include "GroupWire.h"
#include "IdentityLookup.h"
#include "Messaging.h"
#include "MessagingStore.h"
#include "base/ErrorText.h"
#include "base/TextHelpers.h"
#include "base/store/StoreError.h"
#include "platform/Clock.h"

#include <QDebug>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>

#include <exception>
#include <optional>

namespace tallowmark {

namespace {

using ambrel::IncomingMessage;
using groupfanout::fanOut;
using groupfanout::resolveInBackground;
using groupfanout::withoutRepeats;

const QString kNoIdentity = QStringLiteral("No active identity.");

struct State {
  // owner id + "|" + group id -> texts of a group not known yet, in arrival order
  QHash<QString, QList<IncomingMessage>> pending;
  // The sum of the lengths of all lists in pending, over every owner and group. It must change
  // together with them, since stash tests the limit against it.
  int pendingTotal = 0;
};

State &state() {
  static State *s = new State();
  return *s;
}

QString pendingKey(const QString &ownerId, const QString &groupId) {
  return ownerId + QLatin1Char('|') + groupId;
}

MessagingStore &store() {
  return MessagingStore::instance();
}

// A screen may hold an old copy of the group, so the stored one is preferred; the given one serves
// only when the store has none.
GroupChat current(const GroupChat &given) {
  return store().group(given.ownerId, given.groupId).value_or(given);
}

// Puts keys into the one form used for comparison. The list helpers compare exactly, so this has
// to come before them.
QStringList lowered(const QStringList &list) {
  QStringList out;
  out.reserve(list.size());
  for (const QString &s : list)
    out.append(s.trimmed().toLower());
  return out;
}

QStringList without(const QStringList &list, const QString &drop) {
  QStringList out;
  for (const QString &s : list)
    if (s != drop)
      out.append(s);
  return out;
}

// Names are shown at most as long as a user may type them; a cut never splits a surrogate pair.
QString shownName(const QString &name) {
  QString out = name.trimmed();
  if (out.size() > GroupWire::kShownNameLength) {
    out.truncate(GroupWire::kShownNameLength);
    // If the limit falls between the two halves of a pair, the last unit left is a high surrogate,
    // and dropping it gives a name one unit under the limit.
    if (out.back().isHighSurrogate())
      out.chop(1);
  }
  return out;
}

// 16 bytes from the system generator become 32 hex digits, so ids made on different devices need
// no coordination.
QString newGroupId() {
  QByteArray bytes(16, '\0');
  QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
  return bytesToHex(bytes);
}

// At the limit the new message is dropped and those already waiting stay. The limit is shared by
// all groups, so unknown group ids cannot make the memory grow without end.
void stash(const QString &ownerId, const QString &groupId, const IncomingMessage &message) {
  auto &s = state();
  if (s.pendingTotal >= GroupMessaging::kMaxPending)
    return;
  s.pending[pendingKey(ownerId, groupId)].append(message);
  ++s.pendingTotal;
}

// Removes the texts from the state before they are replayed, so a second roster cannot deliver
// them again. A group with nothing waiting gives an empty list and leaves the total as it is.
QList<IncomingMessage> takePending(const QString &ownerId, const QString &groupId) {
  auto &s = state();
  QList<IncomingMessage> out = s.pending.take(pendingKey(ownerId, groupId));
  s.pendingTotal -= int(out.size());
  return out;
}

// An unverified record cannot change a group whose admin was verified.
bool refusedByVerification(const IncomingMessage &m, const GroupChat &g) {
  // An unverified message still passes while the admin is unverified too; a verified one always
  // passes this test.
  return !m.verified && g.adminVerified;
}

// Logs a failed save instead of throwing. Its callers have already sent their record to the
// members by then, so the operation cannot be reported as not done.
QCoro::Task<void> storeSaved() {
  try {
    co_await store().saved();
  } catch (const std::exception &e) {
    qDebug().noquote() << QStringLiteral("Groups: a change is not saved yet: ") + errorText(e);
  }
}

// Group messages are recorded as waiting under a mark of this prefix while their fan-out runs.
const QString kGroupSendPrefix = QStringLiteral("group-");

// The marks of this process's group sends that are under way.
QSet<QString> &sendsUnderWay() {
  static auto *marks = new QSet<QString>();
  return *marks;
}

// A send's own copy, at the time the record carries, waiting under a mark of its own while the
// fan-out runs. Empty when it is on disk; else the failure in the user's words, and the copy is
// taken back.
QCoro::Task<std::optional<QString>> recordMine(GroupChat group, QString ownVlad, QString body,
                                               LocalTime writtenAt, QString waiting) {
  MessageRecord record{
      group.ownerId, groupThreadKey(group.groupId), body, true, writtenAt, true, QString(), false, ownVlad,
      false};
  // The mark is the handle by which withdrawSend or settleSends finds this record later, so it
  // must be unique to the send.
  record.pending = waiting;
  co_await store().addMessage(std::move(record));
  std::optional<QString> failure;
  try {
    co_await store().saved();
  } catch (const std::exception &e) {
    qDebug().noquote() << QStringLiteral("Groups: a message is not sent, its record is not saved: ") +
                              errorText(e);
    failure = errorText(e, QStringLiteral("your message"));
  }
  // Taking the copy back needs co_await, which a catch block does not allow, so the failure is
  // carried out of the handler first.
  if (failure)
    co_await store().withdrawSend(group.ownerId, waiting);
  co_return failure;
}

QCoro::Task<int> handle(const QList<IncomingMessage> &incoming, const OwnerContext &owner,
                        QList<MessageRecord> &stored) {
  const std::optional<QString> own = IdentityLookup::selfVlad(owner.id);
  if (!own)
    co_return 0;
  // A coroutine keeps only the references it was given, not the objects, so the values are copied
  // before the first suspension. The list behind stored is still the caller's and must live until
  // the task ends.
  const QList<IncomingMessage> messages = incoming;
  const OwnerContext who = owner;
  const QString vlad = *own;
  QList<MessageRecord> *into = &stored;
  co_return co_await GroupMessaging::ingest(messages, who, vlad, into);
}

} // namespace

void GroupMessaging::registerHandler() {
  Messaging::contentHandlers().insert(QString::fromLatin1(kContentType), &handle);
}

// Returns how many texts were stored, including waiting ones that a roster in this batch released.
// Messages without a sender or body, or that GroupWire cannot read, are passed over.
QCoro::Task<int> GroupMessaging::ingest(QList<IncomingMessage> incoming, OwnerContext owner, QString ownVlad,
                                        QList<MessageRecord> *stored) {
  const QString own = ownVlad.trimmed().toLower();
  QList<std::pair<IncomingMessage, GroupWire>> rosters, others;
  for (const IncomingMessage &m : incoming) {
    if (m.sender.trimmed().isEmpty() || m.body.isEmpty())
      continue;
    auto record = GroupWire::read(m.body);
    if (!record)
      continue;
    (record->kind == GroupWireKind::roster ? rosters : others).append({m, *record});
  }
  int count = 0;
  // Rosters go first, so a text that arrived ahead of its roster in the same batch finds the
  // group. A batch of text, leave, roster is applied as roster, text, leave; within each list the
  // arrival order holds.
  for (const auto *list : {&rosters, &others})
    for (const auto &[message, record] : *list) {
      const IncomingMessage m = message;
      const GroupWire w = record;
      count += co_await apply(owner, own, m, w, stored);
    }
  co_return count;
}

// Acts on one record and returns the number of texts it stored: 1 or 0 for a text, the replayed
// ones for a roster, 0 for leave and history. A refused record also gives 0 and changes nothing.
QCoro::Task<int> GroupMessaging::apply(OwnerContext owner, QString own, IncomingMessage message,
                                       GroupWire record, QList<MessageRecord> *stored) {
  const QString &ownerId = owner.id;
  const QString &ownerDir = owner.dir;
  const QString sender = message.sender.trimmed().toLower();
  // Read anew for each record, because an earlier one in the same batch may have created or
  // changed the group.
  const std::optional<GroupChat> existing = store().group(ownerId, record.groupId);
  const QString thread = groupThreadKey(record.groupId);

  switch (record.kind) {
  case GroupWireKind::roster: {
    // A roster counts only when its sender is the admin it names, so nobody can issue one in
    // another member's name.
    if (sender != record.admin)
      co_return 0;
    QStringList members = withoutRepeats(record.members);
    if (!members.contains(record.admin))
      members.prepend(record.admin);
    GroupChat next;
    if (!existing) {
      // A roster for an unknown group that does not list me creates nothing.
      if (!members.contains(own))
        co_return 0;
      const QString name = shownName(record.name);
      next = GroupChat{ownerId,      record.groupId,  name.isEmpty() ? QStringLiteral("Group") : name,
                       record.admin, members,         Clock::instance().nowPrecise(),
                       false,        message.verified};
    } else {
      // The sender must also be the admin already on record. Otherwise any member could send a
      // roster naming themselves admin and take the group over.
      if (existing->adminVladHex != sender || refusedByVerification(message, *existing))
        co_return 0;
      const QString name = shownName(record.name);
      // Membership decides left both ways: a roster without me marks the group as left, and a
      // later one that lists me again clears it. Once the admin is verified, a later roster cannot
      // undo that. An empty name keeps the present one.
      next = existing->copyWith(members, name.isEmpty() ? existing->name : name, std::nullopt,
                                !members.contains(own), existing->adminVerified || message.verified);
    }
    // The group must be stored before the replay below: each waiting text looks it up again in
    // apply, and without it would go straight back to the waiting list.
    co_await store().putGroup(next);
    resolveInBackground(ownerDir, without(members, own));
    int replayed = 0;
    const QList<IncomingMessage> waitingTexts = takePending(ownerId, record.groupId);
    for (const IncomingMessage &waiting : waitingTexts) {
      const auto again = GroupWire::read(waiting.body);
      if (!again)
        continue;
      const IncomingMessage m = waiting;
      const GroupWire w = *again;
      // Only texts are ever stashed, so this call goes one level deep. Each still passes the
      // member and verification checks, now against the new roster.
      replayed += co_await apply(owner, own, m, w, stored);
    }
    co_return replayed;
  }
  case GroupWireKind::text: {
    if (!existing) {
      // Not counted yet; it is counted if the replay after the roster stores it.
      stash(ownerId, record.groupId, message);
      co_return 0;
    }
    if (existing->left || !existing->members.contains(sender) || refusedByVerification(message, *existing))
      co_return 0;
    // Two times are kept: the local stamp at which this device stores the text, and the writer's
    // sentAt, by which history recognises it. A text that had to wait is stamped when it is
    // replayed.
    MessageRecord m{ownerId,          thread,        record.body, false,  Clock::instance().stamp(),
                    message.verified, message.error, false,       sender, false,
                    record.sentAt};
    // Copied out before the move below empties the record.
    if (stored)
      stored->append(m);
    co_await store().addMessage(std::move(m));
    if (!message.verified)
      resolveInBackground(ownerDir, {sender});
    co_return 1;
  }
  case GroupWireKind::leave: {
    if (!existing || !existing->members.contains(sender) || refusedByVerification(message, *existing))
      co_return 0;
    const QStringList remaining = without(existing->members, sender);
    QString admin = existing->adminVladHex;
    // A departing admin's choice holds only if that member remains; otherwise the first remaining
    // one takes over. With members A, B, C and admin A leaving, naming C gives C, and naming
    // nobody or an outsider gives B. When someone else leaves, the record's newAdmin is ignored.
    if (sender == existing->adminVladHex && !remaining.isEmpty())
      admin = remaining.contains(record.newAdmin) ? record.newAdmin : remaining.first();
    const GroupChat next = existing->copyWith(remaining, std::nullopt, admin);
    co_await store().putGroup(next);
    co_return 0;
  }
  case GroupWireKind::history: {
    // History is accepted only from the admin, since the lines carry other people's names on the
    // admin's word alone.
    if (!existing || existing->left || existing->adminVladHex != sender ||
        refusedByVerification(message, *existing))
      co_return 0;
    // A message is known by its writer, the writer's time and its body: each device stores
    // what it received at its own time, so that time names nothing across devices.
    QSet<QString> present;
    const auto key = [](const QString &body, const QString &from, const LocalTime &t) {
      return body + QLatin1Char('\n') + from + QLatin1Char('\n') + QString::number(t.instantMicros());
    };
    for (const MessageRecord &m : store().messagesWith(ownerId, thread))
      present.insert(key(m.body, m.sender, m.writtenAt()));
    for (const GroupHistoryItem &item : record.history) {
      const QString k = key(item.body, item.sender, item.time);
      if (present.contains(k))
        continue;
      // Added at once, so a line repeated within the same record is stored only once.
      present.insert(k);
      // Never mine, even when it carries my VLAD: the admin vouches for it, I did not sign it.
      MessageRecord m{ownerId, thread,    item.body, false,       item.time,
                      false,   QString(), false,     item.sender, true};
      co_await store().addMessage(std::move(m));
    }
    // Earlier lines are neither counted nor put into stored, so the caller does not see them as
    // newly arrived messages.
    co_return 0;
  }
  }
  co_return 0;
}

// Stores the message under a waiting mark, fans it out, then settles or withdraws it. Reaching
// some members is enough to keep the message: error stays unset and failed lists those who missed
// it.
QCoro::Task<GroupSendResult> GroupMessaging::send(OwnerContext owner, GroupChat group, QString ownVlad,
                                                  QString text) {
  GroupSendResult result;
  const GroupChat g = current(group);
  const QString own = ownVlad.trimmed().toLower();
  const QString body = text.trimmed();
  if (body.isEmpty()) {
    result.error = QStringLiteral("Type a message first.");
    co_return result;
  }
  if (own.isEmpty()) {
    result.error = kNoIdentity;
    co_return result;
  }
  if (g.left) {
    result.error = QStringLiteral("You're no longer in this group.");
    co_return result;
  }
  const QStringList recipients = without(g.members, own);
  if (recipients.isEmpty()) {
    result.error = QStringLiteral("Everyone else has left this group.");
    co_return result;
  }
  const LocalTime writtenAt = Clock::instance().stamp();
  const QString record = GroupWire::textRecord(g.groupId, body, writtenAt);
  // Recorded before anything leaves: a write the disk refuses refuses the send, and a fan-out
  // that reached nobody takes the copy back.
  const QString waiting = kGroupSendPrefix + QString::number(QRandomGenerator::global()->generate64(), 16);
  // Marked as under way before the record is stored, so leftoverSends cannot take the running send
  // for an abandoned one.
  sendsUnderWay().insert(waiting);
  struct Done {
    QString mark;
    // Runs on every way out, including an exception, so a finished send never stays marked as
    // under way.
    ~Done() { sendsUnderWay().remove(mark); }
  } done{waiting};
  if (const auto failure = co_await recordMine(g, own, body, writtenAt, waiting)) {
    result.error = *failure;
    co_return result;
  }
  result = co_await fanOut(owner, record, recipients);
  if (result.error) {
    co_await store().withdrawSend(g.ownerId, waiting);
  } else {
    QHash<QString, std::optional<QString>> sent;
    // No value means no failure; leftoverSends fills the same kind of map with a failure text
    // instead.
    sent.insert(waiting, std::nullopt);
    co_await store().settleSends(g.ownerId, sent);
    co_await storeSaved();
  }
  co_return result;
}

// The marks under way live only in memory, so after a restart every stored group mark counts as
// left over. Ids without the group prefix belong to other sends and are left out.
QHash<QString, std::optional<QString>> GroupMessaging::leftoverSends(const QStringList &pendingIds) {
  QHash<QString, std::optional<QString>> out;
  for (const QString &id : pendingIds)
    if (id.startsWith(kGroupSendPrefix) && !sendsUnderWay().contains(id))
      out.insert(id, QStringLiteral("the message was not sent: the program stopped before it went out to "
                                    "every member"));
  return out;
}

// Returns the group only when it was stored. On a refused request or an error from the fan-out,
// the first part is empty and nothing is kept, so the user can simply try again.
QCoro::Task<std::pair<std::optional<GroupChat>, GroupSendResult>>
GroupMessaging::create(OwnerContext owner, QStringList memberVlads, QString name, QString ownVlad) {
  std::pair<std::optional<GroupChat>, GroupSendResult> out;
  const QString trimmed = name.trimmed();
  const QString own = ownVlad.trimmed().toLower();
  if (trimmed.isEmpty()) {
    out.second.error = QStringLiteral("Give the group a name.");
    co_return out;
  }
  if (own.isEmpty()) {
    out.second.error = kNoIdentity;
    co_return out;
  }
  // Lowercasing comes first, so the same key typed in two cases counts as one invitee and my own
  // key is recognised in any case.
  const QStringList invitees = withoutRepeats(without(lowered(memberVlads), own));
  if (invitees.isEmpty()) {
    out.second.error = QStringLiteral("Add at least one person.");
    co_return out;
  }
  // The one added is me: the invitees do not include the creator, but the member limit does.
  if (invitees.size() + 1 > GroupWire::kMaxMembers) {
    out.second.error = QStringLiteral("A group can have at most %1 members.").arg(GroupWire::kMaxMembers);
    co_return out;
  }
  GroupChat g{
      owner.id, newGroupId(), trimmed, own, QStringList{own} + invitees, Clock::instance().nowPrecise(),
      false,    true};
  const QString record = GroupWire::rosterRecord(g.adminVladHex, g.groupId, g.members, g.name);
  out.second = co_await fanOut(owner, record, invitees);
  if (out.second.error)
    co_return out;
  // Members the roster did not reach stay in the group but are remembered as uninvited, which
  // reinvite clears once they are reached.
  for (const QString &vlad : invitees)
    if (out.second.failed.contains(vlad))
      g.uninvited.append(vlad);
  co_await store().putGroup(g);
  co_await storeSaved();
  out.first = g;
  co_return out;
}

// Sends the whole current roster to a single member; the member list itself does not change.
QCoro::Task<GroupSendResult> GroupMessaging::reinvite(OwnerContext owner, GroupChat group, QString member,
                                                      QString ownVlad) {
  GroupSendResult result;
  const GroupChat g = current(group);
  const QString own = ownVlad.trimmed().toLower();
  const QString vlad = member.trimmed().toLower();
  if (own.isEmpty()) {
    result.error = kNoIdentity;
    co_return result;
  }
  if (g.adminVladHex != own || g.left) {
    result.error = QStringLiteral("Only the group admin can invite people.");
    co_return result;
  }
  // Someone outside the group, or myself, gives an empty result: nothing is sent and no error is
  // set.
  if (!g.members.contains(vlad) || vlad == own)
    co_return result;
  const QString roster = GroupWire::rosterRecord(g.adminVladHex, g.groupId, g.members, g.name);
  const QStringList recipients{vlad};
  result = co_await fanOut(owner, roster, recipients);
  if (result.failed.contains(vlad)) {
    // One member: "no member reached" says no more than that they were not.
    result.error.reset();
    co_return result;
  }
  // An error with nobody in failed means the connection was not made, so it is passed on as it is.
  if (result.error)
    co_return result;
  // Read again: the group may have changed while the roster was on its way.
  GroupChat now = current(g);
  // Written only when the mark was really there; inviting an already invited member again changes
  // nothing in the store.
  if (now.uninvited.removeAll(vlad) > 0) {
    co_await store().putGroup(now);
    co_await storeSaved();
  }
  co_return result;
}

// Sends the enlarged roster to everyone, stores it unless the fan-out fails as a whole, and then,
// if asked, sends past messages to the newcomers. In the result, failed joins those missed by
// either step.
QCoro::Task<GroupSendResult> GroupMessaging::addMembers(OwnerContext owner, GroupChat group,
                                                        QStringList newMembers, QString ownVlad,
                                                        bool shareHistory) {
  GroupSendResult result;
  const GroupChat g = current(group);
  const QString own = ownVlad.trimmed().toLower();
  if (own.isEmpty()) {
    result.error = kNoIdentity;
    co_return result;
  }
  if (g.adminVladHex != own || g.left) {
    result.error = QStringLiteral("Only the group admin can add people.");
    co_return result;
  }
  QStringList additions;
  for (const QString &vlad : withoutRepeats(lowered(newMembers)))
    if (vlad != own && !g.members.contains(vlad))
      additions.append(vlad);
  if (additions.isEmpty()) {
    result.error = QStringLiteral("Pick someone who isn't in the group.");
    co_return result;
  }
  // Counted after repeats and present members are removed, so picking someone already in the group
  // does not use up a place.
  if (g.members.size() + additions.size() > GroupWire::kMaxMembers) {
    result.error = QStringLiteral("A group can have at most %1 members.").arg(GroupWire::kMaxMembers);
    co_return result;
  }
  GroupChat next = g.copyWith(g.members + additions);
  const QString roster = GroupWire::rosterRecord(next.adminVladHex, next.groupId, next.members, next.name);
  // Existing members get the roster too: it replaces their member list, and until it does they
  // refuse texts from the newcomers.
  const QStringList recipients = without(next.members, own);
  result = co_await fanOut(owner, roster, recipients);
  if (result.error)
    co_return result;
  // The roster reached whoever it did not fail for: their invite has come now.
  next.uninvited.clear();
  // Only people still without an invite are marked. If old member B and newcomer D both fail, both
  // are in failed, but uninvited gets D alone, unless B was already waiting for an invite.
  for (const QString &vlad : recipients)
    if (result.failed.contains(vlad) && (additions.contains(vlad) || g.uninvited.contains(vlad)))
      next.uninvited.append(vlad);
  co_await store().putGroup(next);
  co_await storeSaved();
  if (!shareHistory)
    co_return result;

  // A newcomer whom the roster did not reach does not know the group and would ignore its history,
  // so none is sent there.
  QStringList historyRecipients;
  for (const QString &vlad : additions)
    if (!result.failed.contains(vlad))
      historyRecipients.append(vlad);
  for (const QString &chunk : historyChunksFor(next)) {
    const GroupSendResult r = co_await fanOut(owner, chunk, historyRecipients);
    // Several chunks may fail for the same person, who is still listed once.
    for (const QString &vlad : r.failed)
      if (!result.failed.contains(vlad))
        result.failed.append(vlad);
  }
  result.error.reset();
  co_return result;
}

// Tells the others first and marks the group as left afterwards. If the fan-out ends in an error,
// the group stays as it was and leaving can be tried again; a group already left gives an empty
// result.
QCoro::Task<GroupSendResult> GroupMessaging::leave(OwnerContext owner, GroupChat group, QString ownVlad) {
  GroupSendResult result;
  const GroupChat g = current(group);
  if (g.left)
    co_return result;
  const QString own = ownVlad.trimmed().toLower();
  if (own.isEmpty()) {
    result.error = kNoIdentity;
    co_return result;
  }
  const QStringList others = without(g.members, own);
  // Only a departing admin names a successor, the first of the others. An empty string means the
  // admin stays the same.
  const QString newAdmin = (g.adminVladHex == own && !others.isEmpty()) ? others.first() : QString();
  // With nobody else in the group there is no one to tell, and it is only marked as left here.
  if (!others.isEmpty()) {
    const QString record = GroupWire::leaveRecord(g.groupId, newAdmin);
    result = co_await fanOut(owner, record, others);
    if (result.error)
      co_return result;
  }
  // The same successor is stored here as was sent in the record, so this copy names the admin the
  // others were told of.
  const GroupChat next =
      g.copyWith(others, std::nullopt, newAdmin.isEmpty() ? g.adminVladHex : newAdmin, true);
  co_await store().putGroup(next);
  co_await storeSaved();
  co_return result;
}

// Collects the messages a newcomer may be given and packs them into history records. It reads the
// stored group and thread and changes nothing.
QStringList GroupMessaging::historyChunksFor(const GroupChat &group) {
  const GroupChat g = current(group);
  const std::optional<QString> own = IdentityLookup::selfVlad(g.ownerId);
  QList<MessageRecord> eligible;
  for (const MessageRecord &m : store().messagesWith(g.ownerId, groupThreadKey(g.groupId))) {
    // Messages with an error are not passed on, nor are empty ones.
    if (m.body.isEmpty() || !m.error.isEmpty())
      continue;
    // What an admin handed us under our own name is not ours to pass on as ours.
    if (m.forwarded && own && m.sender == *own)
      continue;
    eligible.append(m);
  }
  // Keeps the end of the list: with a limit of 3 and 5 eligible messages, mid(2) leaves the last
  // three. Filtering comes first, so skipped messages do not use up the limit.
  if (eligible.size() > kMaxHistoryMessages)
    eligible = eligible.mid(eligible.size() - kMaxHistoryMessages);
  QList<GroupHistoryItem> items;
  for (const MessageRecord &m : eligible) {
    // My own lines go out under my present key, or under the stored sender if no identity is
    // found. A line with no sender at all is dropped, since the receiver could not say who wrote
    // it.
    const QString sender = m.mine ? own.value_or(m.sender) : m.sender;
    if (sender.isEmpty())
      continue;
    // The writer's time, by which the new member finds what it already holds.
    items.append(GroupHistoryItem{sender, m.body, m.writtenAt()});
  }
  return GroupWire::historyChunks(g.groupId, items);
}

int GroupMessaging::pendingCount() {
  return state().pendingTotal;
}

void GroupMessaging::resetForTesting() {
  // Replaces the waiting texts and their total together. The marks of sends under way are kept
  // elsewhere and stay.
  state() = State();
}

} // namespace tallowmark
