/*
 * Joins the JSON lines of separate processes into one record per message id and sorts the outcomes
 * into delivery figures. take only stores what it is told, because lines of different processes
 * can arrive in any order; figures and waiting judge the stored records afresh on each call. Times
 * are nanoseconds of one system-wide clock, which makes them comparable across processes.
 */
#include "Ledger.h"

#include <algorithm>
#include <cmath>

namespace simnet {

double percentile(std::vector<double> values, double p) {
  if (values.empty())
    return NAN;
  std::sort(values.begin(), values.end());
  // Interpolates between neighbours, with p from 0 to 1. For 10, 20, 40 and p = 0.75 the rank is
  // 1.5, halfway from 20 to 40, which gives 30. At p = 1 the upper index is held at the last
  // value.
  double rank = p * static_cast<double>(values.size() - 1);
  auto lo = static_cast<size_t>(std::floor(rank));
  auto hi = std::min(lo + 1, values.size() - 1);
  return values[lo] + (values[hi] - values[lo]) * (rank - static_cast<double>(lo));
}

void Ledger::take(const nlohmann::json &line, const std::vector<std::string> &owners) {
  std::string ev = line.value("ev", "");
  int64_t t = line.value("t", int64_t{0});
  if (ev == "sent") {
    // May find a record that an early drain created; its drains are kept and only the sender's
    // fields are filled in.
    auto &m = m_messages[line.value("id", "")];
    m.sent = true;
    m.to = line.value("to", "");
    m.t0 = line.value("t0", int64_t{0});
    m.t1 = line.value("t1", int64_t{0});
    m.ok = line.value("ok", false);
    m.first = line.value("first", false);
  } else if (ev == "got") {
    std::string id = line.value("id", "");
    if (line.contains("error") && id.empty()) {
      ++m_drainErrors;
      return;
    }
    auto it = m_messages.find(id);
    if (it == m_messages.end()) {
      // A drain can answer before the sender's line is read; keep it under its id.
      if (id.empty()) {
        ++m_unknown;
        return;
      }
      it = m_messages.emplace(id, Message{}).first;
    }
    Drain d;
    d.by = line.value("by", "");
    d.via = line.value("via", "");
    d.t = t;
    d.verified = line.value("verified", false);
    d.error = line.value("error", "");
    it->second.drains.push_back(std::move(d));
  } else if (ev == "away") {
    // The absence stays open-ended until "back" closes it, so a message to someone still away
    // already counts as overlapping.
    for (const auto &v : owners)
      m_absences[v].push_back({t, INT64_MAX});
  } else if (ev == "back") {
    for (const auto &v : owners)
      if (!m_absences[v].empty())
        m_absences[v].back().to = t;
  }
}

bool Ledger::absentBetween(const std::string &vlad, int64_t from, int64_t to) const {
  auto it = m_absences.find(vlad);
  if (it == m_absences.end())
    return false;
  // Both ends are inclusive: an absence from 100 to 200 touches a message under way from 150 to
  // 250, but not one from 201 on.
  for (const auto &a : it->second)
    if (a.from <= to && a.to >= from)
      return true;
  return false;
}

size_t Ledger::waiting() const {
  size_t n = 0;
  for (const auto &[id, m] : m_messages)
    if (m.sent && m.ok &&
        std::none_of(m.drains.begin(), m.drains.end(), [&](const Drain &d) { return d.by == m.to; }))
      ++n;
  return n;
}

DeliveryFigures Ledger::figures() const {
  DeliveryFigures f;
  f.drainErrors = m_drainErrors;
  f.unknownItems = m_unknown;
  for (const auto &[id, m] : m_messages) {
    if (!m.sent) {
      ++f.unknownItems; // handed out, but no installation says it sent it
      continue;
    }
    ++f.sent;
    f.sendCallMs.push_back(static_cast<double>(m.t1 - m.t0) / 1e6);
    size_t right = 0;
    const Drain *first = nullptr;
    for (const auto &d : m.drains) {
      if (d.by != m.to) {
        ++f.wrongRecipient;
        continue;
      }
      if (!d.verified)
        ++f.unverified;
      ++right;
      // Picks the earliest by time stamp, since drains are stored in the order their lines were
      // read.
      if (!first || d.t < first->t)
        first = &d;
    }
    if (!m.ok) {
      ++f.sendFailed;
      if (right > 0)
        ++f.failedButDrained;
      // Failed sends are counted here too, so twiceOrMore can include messages that are also in
      // sendFailed.
      if (right > 1)
        ++f.twiceOrMore;
      continue;
    }
    if (right == 0) {
      ++f.never;
      continue;
    }
    if (right == 1)
      ++f.exactlyOnce;
    else
      ++f.twiceOrMore;
    double ms = static_cast<double>(first->t - m.t0) / 1e6;
    // Time spent away would swamp the latencies, so these messages go to their own list and stay
    // out of latencyMs, repeatMs and the direct and network counts.
    if (absentBetween(m.to, m.t0, first->t)) {
      ++f.afterAbsence;
      f.afterAbsenceMs.push_back(ms);
      continue;
    }
    f.latencyMs.push_back(ms);
    if (!m.first)
      f.repeatMs.push_back(ms);
    if (first->via == "direct") {
      ++f.direct;
      f.directMs.push_back(ms);
    } else {
      ++f.network;
      f.networkMs.push_back(ms);
    }
  }
  return f;
}

} // namespace simnet
