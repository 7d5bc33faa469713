/*
 * Delivers one record to many members with a bounded number of workers. fanOut removes repeats,
 * connects, and starts workers that share a Run: each takes the next index, resolves and sends to
 * that recipient, and writes the outcome at the same index. The last worker to end sets done, on
 * which fanOut waits before it reads the outcomes. The shared counters have no lock, so the
 * workers must all run on one thread.
 */
#include "GroupFanOut.h"

#include "Messaging.h"
#include "ambrel/bindings/Operations.h"
#include "ambrel/keys/KeyVault.h"
#include "base/ErrorText.h"
#include "base/TextHelpers.h"
#include "platform/Coroutines.h"

#include <QDebug>
#include <QSet>

#include <memory>
#include <vector>

namespace tallowmark::groupfanout {

namespace {

QString shortVlad(const QString &vlad) {
  return shortMiddle(vlad, 6, 4);
}

// At most one of the two is set: skip when the member could not be resolved and nothing was sent,
// deliveryError when the send itself threw. With neither, the member was reached.
struct Outcome {
  std::optional<QString> skip;
  std::optional<QString> deliveryError;
};

// The work of one fan-out, shared by its workers.
struct Run {
  QString record;
  QString folder;
  QStringList recipients;
  std::vector<Outcome> outcomes;
  qsizetype next = 0;
  int running = 0;
  std::shared_ptr<SharedOutcome<bool>> done = std::make_shared<SharedOutcome<bool>>();
};

QCoro::Task<Outcome> reach(QString record, QString folder, QString recipient) {
  Outcome out;
  out.skip = co_await resolveMember(folder, recipient);
  if (out.skip)
    co_return out;
  try {
    const QByteArray primary = co_await ambrel::KeyVault::primary(folder);
    // One the network has not confirmed yet goes out with the core's retries.
    (void)co_await ambrel::msg::sealedSend(folder, recipient, record, primary);
  } catch (const std::exception &e) {
    // Failures become part of the outcome here. An exception passing into worker would skip its
    // decrement of running, and fanOut would wait forever.
    out.deliveryError = errorText(e);
  }
  co_return out;
}

// The shared pointer is taken by value, so the coroutine keeps the Run alive for as long as it
// works.
QCoro::Task<void> worker(std::shared_ptr<Run> run) {
  while (run->next < run->recipients.size()) {
    // The index is taken and advanced before the first suspension, so no two workers get the same
    // recipient.
    const qsizetype i = run->next++;
    const QString recipient = run->recipients.at(i);
    run->outcomes[size_t(i)] = co_await reach(run->record, run->folder, recipient);
  }
  if (--run->running == 0)
    run->done->set(true);
}

QCoro::Task<void> resolveAll(QString folder, QStringList vlads) {
  for (const QString &vlad : vlads)
    co_await resolveMember(folder, vlad);
}

} // namespace

// Keeps the first of each and the order: a, b, a gives a, b. The comparison is exact, so keys must
// be lowercased beforehand.
QStringList withoutRepeats(const QStringList &list) {
  QStringList out;
  QSet<QString> seen;
  for (const QString &s : list)
    if (!seen.contains(s)) {
      seen.insert(s);
      out.append(s);
    }
  return out;
}

QCoro::Task<std::optional<QString>> resolveMember(QString folder, QString vladHex) {
  try {
    co_await ambrel::msg::resolvedKeys(folder, vladHex);
    co_return std::nullopt;
  } catch (const std::exception &) {
    // Not held yet: ask the network.
  }
  // The network is asked after the handler has ended, because co_await is not allowed inside a
  // catch block.
  std::optional<QString> reason;
  try {
    const ambrel::ResolveResult r = co_await ambrel::net::netResolve(folder, vladHex);
    if (!r.found)
      reason = QStringLiteral("not found on the network");
    else if (!r.verified)
      reason = QStringLiteral("their log failed verification");
  } catch (const std::exception &e) {
    reason = QStringLiteral("resolve failed: ") + errorText(e);
  }
  co_return reason;
}

QCoro::Task<GroupSendResult> fanOut(OwnerContext owner, QString record, QStringList recipients) {
  const QString &folder = owner.dir;
  GroupSendResult result;
  const QStringList to = withoutRepeats(recipients);
  if (to.isEmpty())
    co_return result;
  if (!co_await Messaging::ensureConnected(folder, owner.bootstrap)) {
    result.error = QStringLiteral("Not connected — check your network and try again.");
    co_return result;
  }
  auto run = std::make_shared<Run>();
  run->record = record;
  run->folder = folder;
  run->recipients = to;
  // Sized once before the workers start; they write by index and the vector must not be resized
  // under them.
  run->outcomes.resize(size_t(to.size()));
  run->running = int(std::min<qsizetype>(kParallel, to.size()));
  // Copied because a worker may finish without suspending and lower run->running while this loop
  // is still starting the others. The full count is set beforehand for the same reason: done must
  // not be set before all have run. For 20 recipients, 8 workers start.
  const int workers = run->running;
  for (int w = 0; w < workers; ++w)
    worker(run);
  co_await awaitShared(run->done);

  for (qsizetype i = 0; i < to.size(); ++i) {
    const Outcome &o = run->outcomes[size_t(i)];
    const QString &vlad = to.at(i);
    if (o.skip) {
      qDebug().noquote() << QStringLiteral("Groups: skip ") + shortVlad(vlad) + QStringLiteral(": ") +
                                *o.skip;
      result.failed.append(vlad);
    } else if (o.deliveryError) {
      qDebug().noquote() << QStringLiteral("Groups: deliver to ") + shortVlad(vlad) +
                                QStringLiteral(" failed: ") + *o.deliveryError;
      result.failed.append(vlad);
    }
  }
  // The list is not empty here, so equality means nobody was reached. With 2 of 3 failed, error
  // stays unset and the two are only listed in failed.
  if (result.failed.size() == to.size())
    result.error = QStringLiteral("Couldn't reach any group member.");
  co_return result;
}

void resolveInBackground(QString folder, QStringList vladHexes) {
  if (vladHexes.isEmpty())
    return;
  resolveAll(folder, vladHexes);
}

} // namespace tallowmark::groupfanout
