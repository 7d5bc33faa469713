/*
 * Writes a snapshot as one JSON object: contacts, then messages chunk by chunk, then the tail. On
 * request encode also notes byte offsets, so that a caller can find each chunk's records in the
 * text.
 */
#include "MessagingStoredForm.h"

namespace tallowmark::storedform {

void Snapshot::encodeTail(std::string &out, const QList<GroupChat> &groups,
                          const QMap<QString, LocalTime> &lastRead) {
  // Starts by closing the list of messages, so a text cut at messagesEnd plus this tail is
  // complete.
  out += "],\"groups\":[";
  writeJoined(out, groups);
  out += "],\"lastRead\":{";
  bool first = true;
  for (auto it = lastRead.constBegin(); it != lastRead.constEnd(); ++it) {
    if (!first)
      out += ',';
    json::appendString(out, it.key());
    out += ':';
    records::writeTime(out, it.value());
    first = false;
  }
  out += "}}";
}

std::string Snapshot::encode(std::vector<size_t> *chunkStarts, size_t *messagesEnd) const {
  size_t estimate = 64;
  for (const auto &c : chunks)
    estimate += c->recs.size() * 320;
  std::string out;
  out.reserve(estimate);
  out += "{\"contacts\":[";
  writeJoined(out, contacts);
  out += "],\"messages\":[";
  bool first = true;
  for (const auto &c : chunks) {
    if (c->recs.empty()) {
      // An empty chunk still gets an offset, keeping chunkStarts[i] in step with chunks[i].
      if (chunkStarts)
        chunkStarts->push_back(out.size());
      continue;
    }
    if (!first)
      out += ',';
    if (chunkStarts)
      chunkStarts->push_back(out.size());
    out += c->encodedText();
    first = false;
  }
  if (messagesEnd)
    *messagesEnd = out.size();
  encodeTail(out, groups, lastRead);
  return out;
}

} // namespace tallowmark::storedform
