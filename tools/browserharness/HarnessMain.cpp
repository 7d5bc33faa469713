// tallowmark-browser-harness: plays a paired browser extension against a fill relay.
//   pair     prints a pairing code (with --again under the keys of the state file), waits for the
//            acceptance, prints the comparison digits and writes the state file
//   request  sends a fill request (or a negative case), waits for the answer, prints it as JSON
//   outcome  sends an outcome report for a request
#include "HarnessNegative.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <random>

using namespace harness;
using json = nlohmann::ordered_json;

namespace {

// Holds what the exchanges of one run share. main adds the extra certificate authorities to tls
// before the first command runs, and call puts tls on each request, so a change made here later
// affects only the calls after it.
struct Http {
  QNetworkAccessManager manager;
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();

  // One exchange, bounded by the time-out; status 0 and the error text when it fails.
  std::pair<int, QByteArray> call(const QByteArray &method, const QUrl &url, const QByteArray &body, int timeoutMs) {
    QNetworkRequest request(url);
    request.setSslConfiguration(tls);
    // Redirects are not followed: a 3xx answer comes back with its own status, which send refuses
    // and waitForEnvelope treats as a reason to ask again.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!body.isEmpty())
      request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Any method other than GET goes out as a POST.
    QNetworkReply *reply = method == "GET" ? manager.get(request) : manager.post(request, body);
    QEventLoop loop;
    // The loop is the timer's context object, so the timer dies with it when call returns and
    // cannot touch a reply that is already gone. Aborting makes the reply emit finished, which
    // ends the loop as a normal answer would.
    QTimer::singleShot(timeoutMs, &loop, [reply] { reply->abort(); });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that finished before the connection was made will not signal again, so the loop
    // would then sit until the time-out.
    if (!reply->isFinished())
      loop.exec();
    // With no HTTP answer the attribute is an invalid QVariant and toInt gives 0, which selects
    // the error text below.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QByteArray answer = status ? reply->readAll() : reply->errorString().toUtf8();
    reply->deleteLater();
    return {status, answer};
  }
};

int64_t now() {
  return QDateTime::currentSecsSinceEpoch();
}

// Ends the process at once, so callers may use a checked value straight after the call. The status
// is 1 for a failed run, 2 for wrong arguments and 3 when the other side did not answer in time.
[[noreturn]] void fail(const std::string &text, int status = 1) {
  std::fprintf(stderr, "tallowmark-browser-harness: %s\n", text.c_str());
  std::exit(status);
}

QUrl relayUrl(const std::string &relay, const QString &path) {
  QUrl url(QString::fromStdString(relay));
  QString base = url.path();
  // Paths passed in start with a slash, so the trailing ones of the base go first: a base path of
  // /relay/ with /v1/send/x gives /relay/v1/send/x.
  while (base.endsWith(u'/'))
    base.chop(1);
  url.setPath(base + path);
  return url;
}

// Polls GET path?wait=… until the relay holds an envelope there or the time is up.
std::optional<std::string> waitForEnvelope(Http &http, const std::string &relay, const QString &path, int seconds) {
  // A time of 0 or less, which is also what toInt makes of text that is not a number, ends the
  // loop before the first poll.
  const qint64 end = QDateTime::currentMSecsSinceEpoch() + qint64(seconds) * 1000;
  while (QDateTime::currentMSecsSinceEpoch() < end) {
    // Each poll asks the relay to hold the request for 1 to 25 seconds. With 60 seconds left and
    // polls that run their full length, the waits are about 25, 25 and 10. The lower bound of 1
    // means the last poll can run slightly past the end.
    const int wait = int(std::min<qint64>(25, std::max<qint64>(1, (end - QDateTime::currentMSecsSinceEpoch()) / 1000)));
    QUrl url = relayUrl(relay, path);
    url.setQuery(QStringLiteral("wait=%1").arg(wait));
    // The local limit is 10 seconds longer than the wait asked for, 35000 ms for a wait of 25, so
    // that the relay's own "nothing yet" arrives before the request is aborted.
    const auto [status, body] = http.call("GET", url, {}, (wait + 10) * 1000);
    if (status == 200) {
      // With exceptions switched off, bad JSON gives a discarded value, which is not an object and
      // so reaches fail. A 200 without an envelope ends the run and is not polled again.
      const json j = json::parse(body.toStdString(), nullptr, false);
      if (j.is_object() && j.contains("env") && j["env"].is_string())
        return j["env"].get<std::string>();
      fail("the relay's answer holds no envelope");
    }
    // After a 204 the next poll starts at once, since the relay did the waiting. Other results, a
    // failed connection with status 0 among them, may come back immediately, and the pause keeps
    // them from becoming a busy loop.
    if (status != 204)
      QThread::msleep(200);
  }
  return std::nullopt;
}

// Posts a sealed envelope to the identity's inbox at the relay. The request id travels beside the
// envelope as well as in its header, and the answer is later fetched under the same id. Anything
// but a 201 ends the run, for the negative cases too.
void send(Http &http, const json &state, const std::string &kind, const Bytes &req, const std::string &env) {
  const json body{{"kind", kind}, {"reqId", b64u(req)}, {"env", env}};
  const QUrl url = relayUrl(state["relay"], QStringLiteral("/v1/send/") + QString::fromStdString(state["inbox"]));
  const auto [status, answer] = http.call("POST", url, QByteArray::fromStdString(body.dump()), 20000);
  if (status != 201)
    fail("the relay refused the envelope: " + std::to_string(status) + " " + answer.toStdString());
}

// Reads a base64url field of the state file. A field that holds something other than a string
// makes the JSON library throw, which main reports.
Bytes need(const json &state, const char *key) {
  const auto b = unb64u(state.value(key, std::string()));
  if (!b)
    fail(std::string("the state file has no ") + key);
  return *b;
}

json readState(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    fail("cannot read the state file " + path.toStdString());
  json state = json::parse(f.readAll().toStdString(), nullptr, false);
  // Valid JSON that is not an object, such as an array, is refused here as well, because the
  // callers look fields up by name.
  if (!state.is_object())
    fail("the state file is not JSON");
  return state;
}

// Only the two secrets are stored; the public halves are derived from them whenever they are
// needed.
ExtensionKeys keysOf(const json &state) {
  return {need(state, "signSecret"), need(state, "encSecret")};
}

std::string randomCode(std::mt19937 &rng) {
  // Five characters and the closing zero fill the array exactly: 7 and 42 give "07-42".
  char code[6];
  std::snprintf(code, sizeof code, "%02u-%02u", unsigned(rng() % 100), unsigned(rng() % 100));
  return code;
}

// Runs one pairing: print the code, wait for the acceptance under the pairing id, open it, print
// the digits and save what later commands need. The relay has to be named even with --again, as it
// is not taken from the old state.
int pair(Http &http, const QCommandLineParser &args) {
  const std::string relay = args.value("relay").toStdString();
  if (relay.empty() || !args.isSet("state"))
    fail("pair needs --relay and --state", 2);
  // "Pair again" keeps the extension's keys, as an extension does after the identity's keys changed.
  const ExtensionKeys keys = args.isSet("again") ? keysOf(readState(args.value("state")))
                                                 : ExtensionKeys{randomBytes(32), randomBytes(32)};
  // The pairing id is fresh even when the keys are kept, so an acceptance of an earlier pairing
  // does not match this one. The offer is valid for 300 seconds, whatever --timeout says.
  const Offer offer{randomBytes(16), args.value("browser").toStdString(), relay, uint64_t(now()), uint64_t(now() + 300)};
  std::printf("code: %s\n", pairingCode(keys, offer).c_str());
  // Standard output is usually buffered when it goes to a pipe. Without the flush, a script could
  // not read the code until after the wait that depends on it.
  std::fflush(stdout);
  const auto env = waitForEnvelope(http, relay, QStringLiteral("/v1/pair/") + QString::fromStdString(b64u(offer.pairingId)),
                                   args.value("timeout").toInt());
  if (!env)
    fail("no acceptance arrived in time", 3);
  const Acceptance a = openAcceptance(*env, keys, offer.pairingId, now());
  std::printf("sas: %s\n", sas(offer.pairingId, keys.signPub(), keys.encPub(), a.idSignPub).c_str());
  // These names are the ones request and outcome look up, so a renamed field has to change there
  // too.
  const json state{{"signSecret", b64u(keys.signSecret)}, {"encSecret", b64u(keys.encSecret)},
                   {"relay", relay},                      {"pairingId", b64u(offer.pairingId)},
                   {"grant", b64u(a.grant)},              {"inbox", b64u(a.inbox)},
                   {"idSignPub", b64u(a.idSignPub)},      {"idEncPub", b64u(a.idEncPub)},
                   {"nickname", a.nickname},              {"label", a.label}};
  // QSaveFile replaces the target only on commit, so a failed write leaves an earlier state file,
  // and the keys --again relies on, as it was.
  QSaveFile file(args.value("state"));
  const QByteArray text = QByteArray::fromStdString(state.dump(2));
  if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
    fail("cannot write the state file");
  std::printf("paired: grant %s, identity \"%s\", label \"%s\"\n", b64u(a.grant).c_str(), a.nickname.c_str(),
              a.label.c_str());
  return 0;
}

// Builds a request, seals it honestly or as a negative case, sends it and prints one JSON object
// with the result. With --print nothing is sent, and with --no-wait nothing is fetched.
int request(Http &http, const QCommandLineParser &args) {
  const json state = readState(args.value("state"));
  const ExtensionKeys keys = keysOf(state);
  std::mt19937 rng(std::random_device{}());
  Request r;
  r.kind = args.value("kind").toStdString();
  r.req = randomBytes(16);
  r.grant = need(state, "grant");
  // This secret lives only in this run. The answer is opened with it, so an answer to a printed or
  // unwaited request cannot be opened by a later run.
  const Bytes replySecret = randomBytes(32);
  r.reply = x25519Public(replySecret);
  r.origin = args.value("origin").toStdString();
  r.origin2 = args.isSet("origin2") ? args.value("origin2").toStdString() : r.origin;
  r.origin3 = args.isSet("origin3") ? args.value("origin3").toStdString() : r.origin;
  r.rpId = args.value("rp-id").toStdString();
  r.title = args.value("title").toStdString();
  r.code = args.isSet("code") ? args.value("code").toStdString() : randomCode(rng);
  // Codes given by hand go out as they stand, with no check of their number or that the shown code
  // is among them.
  if (args.isSet("codes")) {
    for (const QString &c : args.value("codes").split(u','))
      r.codes.push_back(c.toStdString());
  } else {
    r.codes.push_back(r.code);
    while (r.codes.size() < 3) {
      const std::string c = randomCode(rng);
      // A duplicate is drawn again, so the three choices differ. A new code may go at any position
      // from the front to the end: with one code present, 0 puts it before and 1 after, so the
      // right code has no fixed place.
      if (std::find(r.codes.begin(), r.codes.end(), c) == r.codes.end())
        r.codes.insert(r.codes.begin() + long(rng() % (r.codes.size() + 1)), c);
    }
  }
  // An option left out stays unset, and the request then has no such field at all, which differs
  // from an empty text.
  if (args.isSet("username"))
    r.username = args.value("username").toStdString();
  if (args.isSet("password"))
    r.password = args.value("password").toStdString();
  r.iat = uint64_t(now());
  // A negative ttl works through unsigned wraparound: -10 converted and added gives iat - 10.
  r.exp = r.iat + uint64_t(args.value("ttl").toInt());
  const Bytes inbox = need(state, "inbox"), idEncPub = need(state, "idEncPub");
  const std::string negative = args.value("negative").toStdString();
  std::string env;
  // A replay is an ordinary envelope here; what makes it one is the second send of the same bytes
  // below.
  if (negative.empty() || negative == "replay")
    env = sealRequest(r, keys, inbox, idEncPub);
  else
    env = negativeRequest(negative, r, keys, inbox, idEncPub);
  if (args.isSet("print")) {
    std::printf("%s\n", env.c_str());
    return 0;
  }
  send(http, state, "request", r.req, env);
  if (negative == "replay")
    send(http, state, "request", r.req, env);
  json out{{"reqId", b64u(r.req)}};
  if (args.isSet("no-wait")) {
    out["sent"] = true;
    std::printf("%s\n", out.dump().c_str());
    return 0;
  }
  const auto answer = waitForEnvelope(http, state["relay"], QStringLiteral("/v1/resp/") + QString::fromStdString(b64u(r.req)),
                                      args.value("timeout").toInt());
  // A missing answer is reported as JSON on standard output with status 3, so a caller can parse
  // it like any other result.
  if (!answer) {
    out["error"] = "no answer";
    std::printf("%s\n", out.dump().c_str());
    return 3;
  }
  // The sender is checked against the identity key saved at pairing, while the content opens with
  // this request's reply secret.
  const Answer a = openAnswer(*answer, replySecret, need(state, "idSignPub"), now());
  out["decision"] = a.decision;
  // Absent fields are printed as null, so the three keys are present in every answer.
  for (const auto &[key, value] : {std::pair{"reason", a.reason}, {"username", a.username}, {"password", a.password}})
    out[key] = value ? json(*value) : json(nullptr);
  std::printf("%s\n", out.dump().c_str());
  return 0;
}

int outcome(Http &http, const QCommandLineParser &args) {
  const json state = readState(args.value("state"));
  const auto req = unb64u(args.value("req").toStdString());
  // Request ids are 16 bytes, as request draws them.
  if (!req || req->size() != 16)
    fail("outcome needs --req, the request id in base64url", 2);
  // The report expires 120 seconds after it is made, independent of --ttl.
  const OutcomeReport o{*req, need(state, "grant"), args.value("outcome").toStdString(), uint64_t(now()),
                        uint64_t(now() + 120)};
  send(http, state, "outcome", *req, sealOutcome(o, keysOf(state), need(state, "inbox"), need(state, "idEncPub")));
  std::printf("%s\n", json{{"reqId", b64u(*req)}, {"sent", true}}.dump().c_str());
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Plays a paired browser extension against a fill relay."));
  parser.addHelpOption();
  parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("pair, request or outcome"));
  // Options added through this helper take a value. A default is returned by value() but does not
  // make isSet() true, so options whose absence matters, such as origin2 or code, are given none.
  const auto opt = [&](const char *name, const char *help, const char *def = nullptr) {
    QCommandLineOption o(QString::fromLatin1(name), QString::fromLatin1(help), QStringLiteral("value"));
    if (def)
      o.setDefaultValue(QString::fromUtf8(def));
    parser.addOption(o);
  };
  opt("relay", "the relay's base address (pair)");
  opt("ca", "a PEM file of certificate authorities to trust besides the system's");
  opt("state", "the state file written by pair and read by the others");
  opt("browser", "the browser's name in the pairing code", "Tallowmark browser harness");
  opt("timeout", "seconds to wait for the other side", "60");
  opt("kind", "fill, fill-username, save or totp", "fill");
  opt("origin", "the page's origin", "https://example.com");
  opt("origin2", "a further origin (default: origin)");
  opt("origin3", "the top-level page's origin (default: origin)");
  opt("rp-id", "the site", "example.com");
  opt("title", "the page title", "Example");
  opt("code", "the code shown in the browser (default: random)");
  opt("codes", "three comma-separated code choices (default: the code and two random)");
  opt("username", "for save: the user name");
  opt("password", "for save: the password");
  opt("ttl", "seconds until the request expires", "120");
  opt("negative", ("send a request that must be refused: replay, " +
                   [] {
                     std::string all;
                     for (const std::string &k : negativeKinds())
                       all += (all.empty() ? "" : ", ") + k;
                     return all;
                   }()).c_str());
  opt("req", "outcome: the request id");
  opt("outcome", "outcome: the result", "filled");
  parser.addOption(QCommandLineOption(QStringLiteral("again"), QStringLiteral("pair: keep the keys of the state file")));
  parser.addOption(QCommandLineOption(QStringLiteral("no-wait"), QStringLiteral("request: do not wait for the answer")));
  parser.addOption(QCommandLineOption(QStringLiteral("print"), QStringLiteral("request: print the envelope, send nothing")));
  // Exits by itself on --help or an unknown option.
  parser.process(app);
  Http http;
  // The authorities are added to the default ones and must be in place before a command makes its
  // first connection.
  if (parser.isSet("ca")) {
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(parser.value("ca"), QSsl::Pem);
    if (extra.isEmpty())
      fail("no certificate in " + parser.value("ca").toStdString(), 2);
    http.tls.addCaCertificates(extra);
  }
  // Without a command this is an empty string, which matches none of the names and leads to the
  // help text with status 2.
  const QString command = parser.positionalArguments().value(0);
  // Exceptions from opening envelopes or reading JSON values become a message and status 1.
  try {
    if (command == QLatin1String("pair"))
      return pair(http, parser);
    if (command == QLatin1String("request"))
      return request(http, parser);
    if (command == QLatin1String("outcome"))
      return outcome(http, parser);
  } catch (const std::exception &e) {
    fail(e.what());
  }
  parser.showHelp(2);
}
