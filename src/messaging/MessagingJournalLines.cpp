/*
 * Turns the store's unsaved changes into one line of JSON text, and applies such lines to the
 * store again at load. Writer and replay mirror each other, and both name a message by its
 * position in the store's log. Those positions hold only when lines are replayed in the order they
 * were written, onto the content they were written against, because every "add" makes the log
 * longer and a later "set" may point at what it added. The store's lists of changes are only read
 * here; clearing them is left to the store.
 */
#include "MessagingJournalLines.h"

#include "MessagingStoredForm.h"

#include "base/json/JsonPullReader.h"
#include "base/json/JsonWriter.h"
#include "base/store/StoreEngine.h"
#include "platform/Clock.h"

#include <QDebug>

#include <algorithm>
#include <string>

namespace tallowmark {

using json::PullReader;
using storedform::readPositioned;
using storedform::readReceipts;
using storedform::writeJoined;
using storedform::writeReceipts;

// A failure is logged and goes no further, unlike in replay. Receipts already handed to the
// callback by then stay in the list.
void MessagingStore::JournalLines::readHeader(const std::string &header) {
  try {
    PullReader r(header);
    r.eachMember([&](std::string_view key) {
      if (key == "receipts")
        readReceipts(r, key, [&](const QString &o, const QString &t) {
          m_store.m_receipts.push_back({o, t});
        });
      else
        r.skipValue();
    });
  } catch (const std::exception &e) {
    qDebug().noquote() << "MessagingStore: the journal's header cannot be read:" << e.what();
  }
}

// One journal line: what one write handed over, applied in the order it was made.
void MessagingStore::JournalLines::replay(const std::string &line) {
  PullReader r(line);
  // One time serves the whole line: it is the starting value for a message's time or a group's
  // creation time when the stored object has none.
  const LocalTime now = Clock::instance().nowPrecise();
  r.eachMember([&](std::string_view key) {
    if (key == "add") {
      if (!r.listField("journal", key))
        return;
      // Each message is its stored object, or [an earlier message of its thread, its object
      // without owner and thread].
      r.eachElement([&] {
        MessageRecord m;
        m.time = now;
        // A plain object carries its own owner and thread. In [3,{…}] both are taken from the
        // message at position 3.
        if (r.kind() != PullReader::Kind::array) {
          records::read(r, m);
        } else {
          const bool whole = readPositioned(
              r,
              [&](size_t earlier) {
                // Each message is appended before the next is read, so it may name one from this
                // same line: with 10 in the log, the second added message can name position 10.
                if (earlier >= m_store.m_log.size())
                  r.fail("an added message names one that does not exist");
                m.ownerId = m_store.m_log.at(earlier).ownerId();
                m.peerVladHex = m_store.m_log.at(earlier).threadKey();
              },
              [&] { records::read(r, m); });
          if (!whole)
            r.fail("an added message without its object");
        }
        // Called before the append, while the log's size is still the position the message will
        // take.
        m_store.m_engine->recordChanged(m_store.m_log.size());
        m_store.m_log.append(m);
      });
    } else if (key == "set") {
      if (!r.listField("journal", key))
        return;
      r.eachElement([&] {
        size_t pos = 0;
        readPositioned(
            r, [&](size_t p) { pos = p; },
            [&] {
              MessageRecord m;
              m.time = now;
              records::read(r, m);
              // The limit is the log as it stands now, with this line's own additions. A failure
              // throws before the log is touched.
              if (pos >= m_store.m_log.size())
                r.fail("a changed message that does not exist");
              m_store.m_engine->recordChanged(pos);
              m_store.m_log.replace(pos, m); // the thread a record sits in never changes
            });
      });
    } else if (key == "contacts") {
      if (!r.listField("journal", key))
        return;
      m_store.m_engine->headChanged();
      r.eachElement([&] {
        Contact c;
        records::read(r, c);
        // Replaces the contact with the same owner and VLAD, or appends it, so the last line that
        // names a contact wins.
        m_store.upsertContact(std::move(c));
      });
    } else if (key == "groups") {
      if (!r.listField("journal", key))
        return;
      r.eachElement([&] {
        GroupChat g;
        g.createdAt = now;
        records::read(r, g);
        m_store.upsertGroup(g);
      });
    } else if (key == "lastRead") {
      if (!r.objectField("journal", key))
        return;
      r.eachMember([&](std::string_view threadKey) {
        // The member's name is the joined owner and thread key that lastReadKey makes, and goes
        // into the map unsplit.
        const QString keyText = QString::fromUtf8(threadKey.data(), static_cast<qsizetype>(threadKey.size()));
        std::string scratch;
        if (r.kind() != PullReader::Kind::string)
          r.fail("a last-read time is not a text");
        // A text that is not a time is passed over and the earlier last-read time stays; a value
        // that is no text at all fails the line.
        if (auto t = LocalTime::parse(r.string(scratch)))
          m_store.m_lastRead.insert(keyText, *t);
      });
    } else if (key == "receipts") {
      readReceipts(r, key, [&](const QString &o, const QString &t) { m_store.m_receipts.push_back({o, t}); });
    } else {
      r.skipValue();
    }
  });
}

std::string MessagingStore::JournalLines::changesLine() {
  std::string line;
  bool any = false;
  {
    // The block ends the writer's life before the newline is added, so anything it writes when
    // destroyed stands ahead of it.
    json::ObjectWriter o(line);
    // Messages from m_savedCount on have not been handed over yet: with 5 saved and 8 in the log,
    // positions 5, 6 and 7 go out.
    if (m_store.m_savedCount < m_store.m_log.size()) {
      std::string &out = o.key("add");
      out += '[';
      for (size_t pos = m_store.m_savedCount; pos < m_store.m_log.size(); ++pos) {
        if (pos > m_store.m_savedCount)
          out += ',';
        // The owner and thread are half of a message's bytes: a message whose thread has an
        // earlier one names them by that message's position.
        if (const auto earlier = m_store.m_log.earlierInThread(pos)) {
          out += '[' + std::to_string(*earlier) + ',';
          records::writeInThread(out, m_store.m_log.record(pos));
          out += ']';
        } else {
          records::write(out, m_store.m_log.record(pos));
        }
      }
      out += ']';
      any = true;
    }
    if (!m_store.m_changedPositions.isEmpty()) {
      QList<quint32> positions(m_store.m_changedPositions.begin(), m_store.m_changedPositions.end());
      std::sort(positions.begin(), positions.end());
      std::string &out = o.key("set");
      out += '[';
      for (qsizetype i = 0; i < positions.size(); ++i) {
        if (i)
          out += ',';
        out += '[' + std::to_string(positions[i]) + ',';
        // Written with owner and thread, because the replay replaces the whole record.
        records::write(out, m_store.m_log.record(positions[i]));
        out += ']';
      }
      out += ']';
      any = true;
    }
    if (!m_store.m_changedContacts.isEmpty()) {
      std::string &out = o.key("contacts");
      out += '[';
      writeJoined(out, m_store.m_changedContacts);
      out += ']';
      any = true;
    }
    if (!m_store.m_changedGroups.isEmpty()) {
      std::string &out = o.key("groups");
      out += '[';
      writeJoined(out, m_store.m_changedGroups);
      out += ']';
      any = true;
    }
    if (!m_store.m_changedLastRead.isEmpty()) {
      std::string &out = o.key("lastRead");
      out += '{';
      bool first = true;
      for (const QString &key : m_store.m_changedLastRead) {
        const auto it = m_store.m_lastRead.constFind(key);
        // A thread removed after its last-read time changed can still have its key here but no
        // time. It is left out, since a line has no way to say "removed".
        if (it == m_store.m_lastRead.constEnd())
          continue;
        if (!first)
          out += ',';
        first = false;
        json::appendString(out, key);
        out += ':';
        records::writeTime(out, *it);
      }
      out += '}';
      any = true;
    }
    if (!m_store.m_newReceipts.empty()) {
      writeReceipts(o, m_store.m_newReceipts);
      any = true;
    }
  }
  if (!any)
    return {};
  line += '\n';
  return line;
}

} // namespace tallowmark
