// The start option "--peers": the VLADs it names become contacts of the active identity.
#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>

namespace tallowmark {

class PeerAutowire {
public:
  // The VLADs named by "--peers=LIST" or "--peers LIST" (the last one wins), trimmed, lower-cased,
  // without empty parts or repeats, in their first order.
  static QStringList parse(const QStringList &arguments);
  // Adds the VLADs as contacts, trying those that cannot be resolved again a few times; yields
  // how many are contacts at the end. Never fails its caller.
  static QCoro::Task<int> run(QStringList vlads);

  static constexpr int kAttempts = 6;
  static constexpr int kRetryDelayMs = 5000;
};

} // namespace tallowmark
