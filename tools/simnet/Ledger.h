// Every message of a run: when it was sent, whether the send succeeded, and each time a
// recipient's drain handed it out. From it come the run's delivery figures.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace simnet {

struct DeliveryFigures {
  size_t sent = 0, sendFailed = 0;
  size_t exactlyOnce = 0, twiceOrMore = 0, never = 0;
  size_t failedButDrained = 0; // a send reported as failed whose message still arrived
  size_t wrongRecipient = 0, unverified = 0, drainErrors = 0, unknownItems = 0;
  size_t direct = 0, network = 0; // first drains of each kind
  size_t afterAbsence = 0;        // recipient away between send and first drain
  // Milliseconds from the start of msgSend to the first drain that handed the message out,
  // for recipients that were on line throughout.
  std::vector<double> latencyMs, directMs, networkMs, afterAbsenceMs;
  std::vector<double> repeatMs;   // of those, messages of a pair that had met before (keys cached)
  std::vector<double> sendCallMs; // msgSend's own round trip
};

class Ledger {
public:
  // One line of an installation; `owners` are the VLADs of that installation.
  void take(const nlohmann::json &line, const std::vector<std::string> &owners);
  DeliveryFigures figures() const;
  // Messages sent successfully that no drain of their recipient has handed out yet.
  size_t waiting() const;
  size_t sentCount() const { return m_messages.size(); }

private:
  struct Drain {
    std::string by, via, error;
    int64_t t = 0;
    bool verified = false;
  };
  struct Message {
    std::string to;
    int64_t t0 = 0, t1 = 0;
    bool sent = false, ok = false, first = false;
    std::vector<Drain> drains;
  };
  struct Absence {
    int64_t from = 0, to = INT64_MAX;
  };
  bool absentBetween(const std::string &vlad, int64_t from, int64_t to) const;

  std::map<std::string, Message> m_messages;
  std::map<std::string, std::vector<Absence>> m_absences; // by VLAD
  size_t m_drainErrors = 0, m_unknown = 0;
};

double percentile(std::vector<double> values, double p);

} // namespace simnet
