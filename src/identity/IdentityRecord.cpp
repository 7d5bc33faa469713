/*
 * Turns identity records into their stored JSON text and back. One field table drives both
 * directions, so a member named there is written as well as read. The tree conversions have no
 * mapping of their own: toJson parses what writeTo produced, and fromJson dumps the tree and hands
 * the text to readFrom.
 */
#include "IdentityRecord.h"

#include "base/store/FieldTable.h"

#include <nlohmann/json.hpp>

#include <array>

namespace tallowmark {

namespace {

// The eight members in their order; "id" is required, the others default when missing.
const std::array kRecordFields{store::requiredText<IdentityRecord>("id", &IdentityRecord::id),
                               store::textField<IdentityRecord>("nickname", &IdentityRecord::nickname),
                               store::textField<IdentityRecord>("vlad", &IdentityRecord::vlad),
                               store::textField<IdentityRecord>("vladHex", &IdentityRecord::vladHex),
                               store::textField<IdentityRecord>("peerId", &IdentityRecord::peerId),
                               store::textField<IdentityRecord>("createdAt", &IdentityRecord::createdAt),
                               store::textField<IdentityRecord>("bootstrap", &IdentityRecord::bootstrap),
                               store::textField<IdentityRecord>("purpose", &IdentityRecord::purpose)};

} // namespace

void IdentityRecord::writeTo(std::string &out) const {
  store::writeFields(out, *this, kRecordFields);
}

IdentityRecord IdentityRecord::readFrom(json::PullReader &r) {
  IdentityRecord rec;
  store::readFields(r, rec, kRecordFields, "an identity record");
  return rec;
}

nlohmann::ordered_json IdentityRecord::toJson() const {
  std::string text;
  writeTo(text);
  // An ordered tree keeps the keys in the order writeTo put them; the plain json type would sort
  // them by name.
  return nlohmann::ordered_json::parse(text);
}

IdentityRecord IdentityRecord::fromJson(const nlohmann::json &j) {
  // With the default handler, dump throws on a string that is not valid UTF-8. Here the bad bytes
  // become U+FFFD and the record is still read.
  const std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  json::PullReader r(text);
  return readFrom(r);
}

} // namespace tallowmark
