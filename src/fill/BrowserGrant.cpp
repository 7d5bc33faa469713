/*
 * Turns one grant into JSON and back through a single field table, so writing and reading share
 * the same member names and order. Plain members use the table's stock field kinds, while status
 * and mismatches bring their own writer and reader. Status names come from a second table searched
 * in both directions, and what it does not know ends as revoked. Changed grants are made as
 * copies, and the original stays as it was.
 */
#include "fill/BrowserGrant.h"

#include "base/json/JsonWriter.h"
#include "base/store/FieldTable.h"
#include "fill/FillEncoding.h"

#include <array>

namespace tallowmark::fill {

namespace {

struct StatusName {
  GrantStatus status;
  const char *name;
};
// These names are what gets stored: after renaming one, grants saved under the old name would read
// back as revoked.
constexpr StatusName kStatusNames[] = {{GrantStatus::active, "active"},
                                       {GrantStatus::suspended, "suspended"},
                                       {GrantStatus::revoked, "revoked"},
                                       {GrantStatus::needsRepair, "needsRepair"}};

void writeStatus(std::string &out, const BrowserGrant &g) {
  tallowmark::json::appendString(out, grantStatusName(g.status));
}

// False means the value is not a string. A string with an unknown name is accepted: "paused" gives
// revoked, not an error.
bool readStatus(tallowmark::json::PullReader &r, BrowserGrant &g) {
  if (r.kind() != tallowmark::json::PullReader::Kind::string)
    return false;
  g.status = parseGrantStatus(r.text());
  return true;
}

void writeMismatches(std::string &out, const BrowserGrant &g) {
  tallowmark::json::appendList(out, g.mismatches, [](std::string &o, qint64 t) { o += std::to_string(t); });
}

bool readMismatches(tallowmark::json::PullReader &r, BrowserGrant &g) {
  if (r.kind() != tallowmark::json::PullReader::Kind::array)
    return false;
  // Starts from an empty list, so the elements read never add to ones g already held.
  g.mismatches.clear();
  r.eachElement([&] {
    const std::optional<qint64> t =
        r.kind() == tallowmark::json::PullReader::Kind::number ? store::wholeValue(r.number()) : std::nullopt;
    // Relies on fail throwing, since t is dereferenced right after. One bad element therefore
    // rejects the whole grant.
    if (!t)
      r.fail("browser grant member \"mismatches\" has the wrong type");
    g.mismatches.append(*t);
  });
  return true;
}

using G = BrowserGrant;
// The twelve members in their stored order.
const std::array kGrantFields{store::requiredText<G>("grantId", &G::grantId),
                              store::textField<G>("label", &G::label),
                              store::textField<G>("browser", &G::browser),
                              store::requiredText<G>("extSignPub", &G::extSignPub),
                              store::textField<G>("extEncPub", &G::extEncPub),
                              store::textField<G>("relay", &G::relay),
                              store::wholeField<G>("createdAt", &G::createdAt),
                              store::textField<G>("idSignPub", &G::idSignPub),
                              store::textField<G>("idEncPub", &G::idEncPub),
                              store::optWholeField<G>("lastUsedAt", &G::lastUsedAt),
                              store::customField<G>("status", writeStatus, readStatus),
                              store::customField<G>("mismatches", writeMismatches, readMismatches)};

} // namespace

QString grantStatusName(GrantStatus status) {
  for (const StatusName &s : kStatusNames)
    if (s.status == status)
      return QString::fromLatin1(s.name);
  // Reached only by a value without a row in kStatusNames, such as a newly added enumerator, which
  // would then be stored as revoked.
  return QStringLiteral("revoked");
}

GrantStatus parseGrantStatus(const QString &name) {
  for (const StatusName &s : kStatusNames)
    if (name == QLatin1String(s.name))
      return s.status;
  return GrantStatus::revoked;
}

// Overwrites only what changes holds. An empty mismatches list is a value and clears the stored
// times; nullopt keeps them.
BrowserGrant BrowserGrant::copyWith(const Changes &changes) const {
  BrowserGrant copy = *this;
  if (changes.idEncPub)
    copy.idEncPub = *changes.idEncPub;
  if (changes.idSignPub)
    copy.idSignPub = *changes.idSignPub;
  if (changes.label)
    copy.label = *changes.label;
  if (changes.lastUsedAt)
    copy.lastUsedAt = *changes.lastUsedAt;
  if (changes.mismatches)
    copy.mismatches = *changes.mismatches;
  if (changes.status)
    copy.status = *changes.status;
  return copy;
}

QByteArray BrowserGrant::extSignPubBytes() const {
  return unb64u(extSignPub);
}

void BrowserGrant::writeTo(std::string &out) const {
  store::writeFields(out, *this, kGrantFields);
}

BrowserGrant BrowserGrant::readFrom(std::string_view stored) {
  tallowmark::json::PullReader r(stored);
  BrowserGrant g;
  store::readFields(r, g, kGrantFields, "a browser grant");
  // Anything left after the object rejects the grant, even though its members were already read.
  if (!r.atEnd())
    r.fail("text after a browser grant");
  return g;
}

} // namespace tallowmark::fill
