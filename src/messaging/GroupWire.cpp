/*
 * Writes group records as compact JSON text and reads them back into one struct. Each writer
 * starts from the same head of version, group id and kind, then adds the fields of its kind. The
 * reader checks that head first and then only the fields its kind uses, so the rest of the struct
 * keeps its defaults. Types are checked before values are taken out, and a record that fails
 * yields none. History is split by byte size, counted on the same item text that the history
 * writer puts out.
 */
#include "GroupWire.h"

#include "base/TextHelpers.h"

#include <QDateTime>
#include <QDebug>

#include <nlohmann/json.hpp>

namespace tallowmark {

namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

std::string utf8(const QString &s) {
  return s.toStdString();
}

QString text(const Json &j) {
  return QString::fromStdString(j.get<std::string>());
}

QString record(const Ordered &j) {
  return QString::fromStdString(j.dump());
}

// The ordered JSON type keeps keys as inserted, so a record begins {"v":1,"g":"ab","t":"text" and
// the caller's fields follow.
Ordered head(const QString &groupId, const char *kind) {
  Ordered j = Ordered::object();
  j["v"] = 1;
  j["g"] = utf8(groupId);
  j["t"] = kind;
  return j;
}

Ordered historyItem(const GroupHistoryItem &item) {
  Ordered j = Ordered::object();
  j["s"] = utf8(item.sender);
  j["b"] = utf8(item.body);
  j["ts"] = utf8(GroupWire::utcTime(item.time));
  return j;
}

void dropped(const QString &why) {
  qDebug().noquote() << QStringLiteral("Groups: dropped a record over the limits: ") + why;
}

// The type test must come before get_ref, which throws when the value is not a string.
bool nonEmptyText(const Json &o, const char *key) {
  const auto it = o.find(key);
  return it != o.end() && it->is_string() && !it->get_ref<const std::string &>().empty();
}

} // namespace

// Upper-case digits are refused, not folded: "ab12" passes and "AB12" does not, so an id has one
// spelling.
bool GroupWire::isValidGroupId(const QString &id) {
  if (id.isEmpty() || id.size() > kMaxGroupIdLength)
    return false;
  for (const QChar c : id)
    if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
          (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
      return false;
  return true;
}

QString GroupWire::utcTime(const LocalTime &t) {
  const qint64 us = t.instantMicros();
  // Division in C++ cuts toward zero, so times before 1970 are rounded down by hand. For us = -1
  // this gives ms = -1 and extra = 999; extra therefore stays within 0 to 999.
  const qint64 ms = us >= 0 ? us / 1000 : -((-us + 999) / 1000);
  const int extra = int(us - ms * 1000);
  QString out =
      QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  // The padding keeps the digits in place: 1234567 µs ends in "01.234567Z", and an extra of 5 is
  // written "005".
  if (extra != 0)
    out += QStringLiteral("%1").arg(extra, 3, 10, QLatin1Char('0'));
  return out + QLatin1Char('Z');
}

std::optional<GroupWire> GroupWire::read(const QString &input) {
  // With exceptions turned off, malformed text comes back as a discarded value, tested next.
  const Json j = Json::parse(input.toStdString(), nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return std::nullopt;
  if (!nonEmptyText(j, "g"))
    return std::nullopt;
  const auto v = j.find("v");
  // Compared as a double, so 1 and 1.0 both pass, while the string "1" does not.
  if (v == j.end() || !v->is_number() || v->get<double>() != 1.0)
    return std::nullopt;
  const auto t = j.find("t");
  if (t == j.end() || !t->is_string())
    return std::nullopt;
  GroupWire w;
  // Indexing a const object needs the key to exist; nonEmptyText has already shown that it does.
  w.groupId = text(j["g"]);
  if (!isValidGroupId(w.groupId)) {
    // A refused id can be as long as the record itself, so the log line gets only its first 80
    // characters.
    dropped(QStringLiteral("group id \"") + w.groupId.left(80) + QLatin1Char('"'));
    return std::nullopt;
  }
  const std::string &kind = t->get_ref<const std::string &>();
  if (kind == "roster") {
    w.kind = GroupWireKind::roster;
    const auto n = j.find("n");
    // The name may be empty, but the key must be there; the admin may not be empty.
    if (n == j.end() || !n->is_string() || !nonEmptyText(j, "a"))
      return std::nullopt;
    // A peer's text that every member is shown: cleaned before the length check and the store.
    w.name = plainText(text(*n));
    if (w.name.size() > kMaxNameLength) {
      dropped(QStringLiteral("a name of %1 characters").arg(w.name.size()));
      return std::nullopt;
    }
    w.admin = text(j["a"]).toLower();
    const auto m = j.find("m");
    if (m != j.end() && m->is_array()) {
      // Counts every entry, strings or not, before any is copied: 256 pass and 257 drop the
      // record. A missing list leaves the members empty.
      if (m->size() > size_t(kMaxMembers)) {
        dropped(QStringLiteral("%1 members").arg(m->size()));
        return std::nullopt;
      }
      for (const auto &e : *m)
        if (e.is_string())
          w.members.append(text(e).toLower());
    }
  } else if (kind == "text") {
    w.kind = GroupWireKind::text;
    if (!nonEmptyText(j, "b"))
      return std::nullopt;
    w.body = text(j["b"]);
    // Only ever a help to history matching: a time that does not read leaves the text as an
    // older writer's.
    const auto ts = j.find("ts");
    if (ts != j.end() && ts->is_string())
      w.sentAt = LocalTime::parse(ts->get_ref<const std::string &>());
  } else if (kind == "leave") {
    w.kind = GroupWireKind::leave;
    const auto na = j.find("na");
    if (na != j.end() && na->is_string())
      w.newAdmin = text(*na).toLower();
  } else if (kind == "history") {
    w.kind = GroupWireKind::history;
    const auto h = j.find("h");
    if (h == j.end() || !h->is_array())
      return std::nullopt;
    // Bad items are skipped one by one, so a record can be valid and still carry no history.
    for (const auto &e : *h) {
      if (!e.is_object())
        continue;
      const auto ts = e.find("ts");
      // A time of the wrong kind is a broken record, not one bad item.
      if (ts != e.end() && !ts->is_string())
        return std::nullopt;
      if (!nonEmptyText(e, "s") || !nonEmptyText(e, "b") || ts == e.end())
        continue;
      const auto time = LocalTime::parse(ts->get_ref<const std::string &>());
      if (!time)
        continue;
      w.history.append(GroupHistoryItem{text(e["s"]).toLower(), text(e["b"]), *time});
    }
  } else {
    return std::nullopt;
  }
  return w;
}

QString GroupWire::textRecord(const QString &groupId, const QString &body,
                              const std::optional<LocalTime> &writtenAt) {
  Ordered j = head(groupId, "text");
  j["b"] = utf8(body);
  if (writtenAt)
    j["ts"] = utf8(utcTime(*writtenAt));
  return record(j);
}

QString GroupWire::rosterRecord(const QString &admin, const QString &groupId, const QStringList &members,
                                const QString &name) {
  Ordered j = head(groupId, "roster");
  j["n"] = utf8(name);
  j["a"] = utf8(admin);
  Ordered m = Ordered::array();
  for (const QString &member : members)
    m.push_back(utf8(member));
  j["m"] = std::move(m);
  return record(j);
}

// With no new admin the key is left out, which the reader turns back into an empty newAdmin.
QString GroupWire::leaveRecord(const QString &groupId, const QString &newAdmin) {
  Ordered j = head(groupId, "leave");
  if (!newAdmin.isEmpty())
    j["na"] = utf8(newAdmin);
  return record(j);
}

QString GroupWire::historyRecord(const QString &groupId, const QList<GroupHistoryItem> &items) {
  Ordered j = head(groupId, "history");
  Ordered h = Ordered::array();
  for (const auto &item : items)
    h.push_back(historyItem(item));
  j["h"] = std::move(h);
  return record(j);
}

QStringList GroupWire::historyChunks(const QString &groupId, const QList<GroupHistoryItem> &items) {
  // Sizes are worked out from the pieces, not by writing each growing record again: the record
  // of a list is the empty record plus each item's text and a comma between items.
  const qsizetype emptyBytes = historyRecord(groupId, {}).toUtf8().size();
  QStringList out;
  QList<GroupHistoryItem> current;
  qsizetype currentBytes = emptyBytes;
  for (const auto &item : items) {
    // The dump is UTF-8, so its size is in bytes, escapes included, just as the item will stand in
    // the record.
    const qsizetype itemBytes = qsizetype(historyItem(item).dump().size());
    // The empty record already counts the brackets. With a group id of one character it is 36
    // bytes, so items of 100 and 50 bytes make 36 + 100 + 1 + 50 = 187.
    const qsizetype withItem = currentBytes + itemBytes + (current.isEmpty() ? 0 : 1);
    if (withItem <= kMaxHistoryRecordBytes) {
      current.append(item);
      currentBytes = withItem;
      continue;
    }
    // An item that does not fit closes the current record, even if it is then too large for one of
    // its own; this keeps the order.
    if (!current.isEmpty())
      out.append(historyRecord(groupId, current));
    current.clear();
    currentBytes = emptyBytes;
    if (emptyBytes + itemBytes <= kMaxHistoryRecordBytes) {
      current.append(item);
      currentBytes = emptyBytes + itemBytes;
    }
  }
  // Writes the last open record. With no items, or none that fit, the list stays empty.
  if (!current.isEmpty())
    out.append(historyRecord(groupId, current));
  return out;
}

} // namespace tallowmark
