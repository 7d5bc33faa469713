// Login vault figures at 5,000 logins (not run by ctest): load, search per keystroke, matching and
// one add up to its notification, with the core's open of the same bytes as the anchor.
//   build/bin/vault_bench [logins]
#include "fill/VaultStore.h"

#include "ambrel/bindings/CoreLib.h"
#include "ambrel/bindings/Operations.h"

#include "Waits.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace tallowmark::fill;

namespace {

// Takes the samples by value so that sorting leaves the caller's vector alone. Needs at least one
// sample; with an even count it picks the upper middle one, so 200 samples give v[100].
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms(const QElapsedTimer &t) {
  return double(t.nsecsElapsed()) / 1e6;
}

// Ends the program if the file can't be opened, since nothing after it can be measured. The QFile
// closes as it goes out of scope, so the bytes are handed to the system before the caller goes on.
void writeFile(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly))
    std::abort();
  f.write(bytes);
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  // atoi gives 0 for text that is no number, and the lower bound turns that into a run with 1
  // login, not 5000.
  const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 5000;
  testsupport::waitFor(ambrel::CoreLib::instance().init());
  QTemporaryDir tmp;
  const QString dir = tmp.path() + QStringLiteral("/identity");
  QDir().mkpath(dir + QStringLiteral("/fill"));

  std::string text = R"({"v":1,"entries":[)";
  for (int i = 0; i < count; ++i) {
    VaultEntry e;
    e.id = QStringLiteral("id%1").arg(i, 14, 10, QLatin1Char('0'));
    // Gives each login its own host but only 50 parent domains: 57 becomes site57.example7.test,
    // and 5000 logins put 100 under each domain. The matching loop below builds its origins by the
    // same formula.
    e.origins = {QStringLiteral("https://site%1.example%2.test").arg(i).arg(i % 50)};
    e.username = QStringLiteral("user%1@mail.test").arg(i);
    e.password = QStringLiteral("password-%1-abcdefghij").arg(i);
    e.createdAt = 1'700'000'000 + i;
    e.updatedAt = e.createdAt;
    if (i % 3 == 0)
      e.lastUsedAt = 1'700'100'000 + i;
    if (i)
      text += ',';
    e.writeTo(text);
  }
  text += "]}";
  const QByteArray plain = QByteArray::fromStdString(text);
  const QByteArray key = testsupport::waitFor(ambrel::fill::fillRandomKey());
  const QByteArray sealed = testsupport::waitFor(ambrel::fill::fillAeadSeal(key, plain));
  writeFile(dir + QStringLiteral("/fill/vault.key.wrapped"), QByteArray(1, '\0') + key);
  writeFile(dir + QStringLiteral("/fill/vault.bin"), sealed);

  std::vector<double> loads, anchors;
  for (int round = 0; round < 11; ++round) {
    // Reset before the clock starts, so each round times a load from the files and leaves the
    // reset out.
    VaultStore::resetForTesting();
    QElapsedTimer t;
    t.start();
    testsupport::waitFor(VaultStore::forDir(dir).load());
    loads.push_back(ms(t));
    // Opens the same sealed bytes from memory, so the gap between this figure and the load figure
    // is what the store adds around decryption.
    t.restart();
    const QByteArray opened = testsupport::waitFor(ambrel::fill::fillAeadOpen(key, sealed));
    anchors.push_back(ms(t));
  }
  VaultStore &store = VaultStore::forDir(dir);
  if (store.entries().size() != count)
    return 2;

  std::vector<double> searches;
  const QString typed = QStringLiteral("user4999@mail");
  // Five passes over the 13 prefixes give 65 samples. With 5000 logins, "u" occurs in every
  // username and the full text in just one.
  for (int round = 0; round < 5; ++round)
    for (int n = 1; n <= typed.size(); ++n) {
      QElapsedTimer t;
      t.start();
      const auto found = store.search(typed.left(n));
      searches.push_back(ms(t));
    }
  std::vector<double> matches;
  for (int i = 0; i < 200; ++i) {
    const QString origin = QStringLiteral("https://site%1.example%2.test").arg(i).arg(i % 50);
    const QString rp = QStringLiteral("example%1.test").arg(i % 50);
    QElapsedTimer t;
    t.start();
    const auto found = store.matching(origin, rp, origin);
    matches.push_back(ms(t));
  }
  // Adds come last because they grow the vault that the search and matching figures are taken on.
  std::vector<double> adds;
  for (int i = 0; i < 21; ++i) {
    bool notified = false;
    // Connected before the add, so a signal sent while it runs is counted; if none has come by the
    // time the wait ends, the run stops with code 3. The lambda refers to this round's flag, so it
    // has to be disconnected before the round ends.
    auto connection = QObject::connect(&store, &VaultStore::changed, [&] { notified = true; });
    QElapsedTimer t;
    t.start();
    const QStringList origins{QStringLiteral("new%1.test").arg(i)};
    testsupport::waitFor(store.add(origins, QStringLiteral("u"), QStringLiteral("p")));
    adds.push_back(ms(t));
    QObject::disconnect(connection);
    if (!notified)
      return 3;
  }
  std::printf("logins %d, plaintext %lld bytes\n", count, static_cast<long long>(plain.size()));
  std::printf("load (read, unwrap, open, parse): median %.2f ms, max %.2f ms\n", median(loads),
              *std::max_element(loads.begin(), loads.end()));
  std::printf("anchor fillAeadOpen of the same bytes: median %.2f ms\n", median(anchors));
  std::printf("search per keystroke: median %.3f ms, max %.3f ms\n", median(searches),
              *std::max_element(searches.begin(), searches.end()));
  std::printf("matching: median %.3f ms, max %.3f ms\n", median(matches),
              *std::max_element(matches.begin(), matches.end()));
  std::printf("add to its notification (seal, two syncs): median %.2f ms, max %.2f ms\n", median(adds),
              *std::max_element(adds.begin(), adds.end()));
  return 0;
}
