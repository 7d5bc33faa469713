/*
 * Keeps the settings in memory, reads and writes them as one JSON text, and derives and checks the
 * PIN hash. The table kSettingsFields drives both directions: reading goes over a copy of the
 * values, writing produces the whole text. Changes pass through mutate, which compares the written
 * form of every row before and after, announces the fields that differ and then writes. Nothing is
 * written until load has run. PIN derivations in the current form run on a worker thread and come
 * back to mutate to be stored.
 */
#include "SettingsController.h"

#include "BootstrapAddress.h"

#include "base/store/FieldTable.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace tallowmark {

namespace {

const QString kPinPrefix = QStringLiteral("pbkdf2-sha256$");
// Upper bound for a count read from a stored hash, because verifyPin runs the derivation with that
// count. Without it a damaged text could keep a worker busy for a very long time.
constexpr int kMaxPinIterations = 10'000'000;

QString toHex(const unsigned char *p, size_t n) {
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char *>(p), static_cast<qsizetype>(n)).toHex());
}

// Gives 16 random bytes as 24 characters of base64url, padding included. The hash functions use
// this text itself and never decode it, so the stored characters must stay exactly as they are.
QString newSalt() {
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1)
    throw std::runtime_error("no secure random bytes");
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char *>(raw), sizeof raw).toBase64(QByteArray::Base64UrlEncoding));
}

// Answers "pbkdf2-sha256$300000$" and 64 hex digits for 300000 iterations. The count travels
// inside the text, so verifyPin can still repeat the derivation of an existing hash after
// kPinIterations changes.
QString pbkdf2Hash(const QString &salt, const QString &pin, int iterations) {
  const QByteArray s = salt.toUtf8();
  const QByteArray p = pin.toUtf8();
  unsigned char out[32];
  if (PKCS5_PBKDF2_HMAC(p.constData(), static_cast<int>(p.size()),
                        reinterpret_cast<const unsigned char *>(s.constData()), static_cast<int>(s.size()),
                        iterations, EVP_sha256(), sizeof out, out) != 1)
    throw std::runtime_error("PIN derivation failed");
  return kPinPrefix + QString::number(iterations) + QLatin1Char('$') + toHex(out, sizeof out);
}

// The older form: one SHA-256 over the salt text directly followed by the PIN, in hex without a
// prefix. It must keep giving the same result, or PINs still stored this way stop matching.
QString legacyHash(const QString &salt, const QString &pin) {
  const QByteArray data = (salt + pin).toUtf8();
  unsigned char out[32];
  unsigned int len = 0;
  EVP_Digest(data.constData(), static_cast<size_t>(data.size()), out, &len, EVP_sha256(), nullptr);
  return toHex(out, len);
}

// Compares in a time that does not depend on where the texts differ. The sizes are checked first
// because CRYPTO_memcmp reads the same number of bytes from both sides.
bool sameText(const QString &a, const QString &b) {
  const QByteArray x = a.toUtf8(), y = b.toUtf8();
  if (x.size() != y.size())
    return false;
  return CRYPTO_memcmp(x.constData(), y.constData(), static_cast<size_t>(x.size())) == 0;
}

// Accepts just what toHex writes for 32 bytes: 64 lower-case hex digits. A text in the current
// form always fails here because of its '$'.
bool isLegacyHash(const QString &h) {
  if (h.size() != 64)
    return false;
  for (QChar c : h)
    if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
          (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
      return false;
  return true;
}

// The iteration count of a current-form hash, or 0 when the text is not one.
int iterationsOf(const QString &h) {
  if (!h.startsWith(kPinPrefix))
    return 0;
  // The prefix itself ends in '$', so the search starts behind it and finds the sign that closes
  // the count. In "pbkdf2-sha256$300000$..." the digits between the two give 300000.
  const qsizetype end = h.indexOf(QLatin1Char('$'), kPinPrefix.size());
  if (end < 0)
    return 0;
  bool ok = false;
  const int n = h.mid(kPinPrefix.size(), end - kPinPrefix.size()).toInt(&ok);
  return ok && n > 0 && n <= kMaxPinIterations ? n : 0;
}

} // namespace

SettingsController::SettingsController()
    : m_file(StoredJson::preference(QString::fromLatin1(kStorageKey), QStringLiteral("Your settings"),
                                    "SettingsController")) {
  // The hook is set only if the application object already exists, so the first call of instance()
  // belongs after its creation.
  if (auto *app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, [this] { flush(); });
  // load has no co_await and runs to its end inside this call, so dropping the returned task loses
  // nothing.
  m_file.setReload([this] { load(); });
}

SettingsController &SettingsController::instance() {
  // Created at first use and never deleted, so no destructor can save anything; the last retry of
  // a failed write hangs on aboutToQuit.
  static SettingsController *c = new SettingsController;
  return *c;
}

// These names are also the stored form, and readThemeMode compares against them. A renamed mode
// would no longer be recognised in texts already stored.
QString SettingsController::themeModeName(ThemeMode m) {
  switch (m) {
  case ThemeMode::light:
    return QStringLiteral("light");
  case ThemeMode::dark:
    return QStringLiteral("dark");
  case ThemeMode::system:
    break;
  }
  return QStringLiteral("system");
}

QString SettingsController::contrastModeName(ContrastMode m) {
  switch (m) {
  case ContrastMode::standard:
    return QStringLiteral("standard");
  case ContrastMode::high:
    return QStringLiteral("high");
  case ContrastMode::system:
    break;
  }
  return QStringLiteral("system");
}

QString SettingsController::initials() const {
  return initialsOf(displayName);
}

QString initialsOf(const QString &name) {
  // Any Unicode space separates words (no-break, ideographic), as trimmed() already assumes.
  static const QRegularExpression blanks(QStringLiteral("\\s+"),
                                         QRegularExpression::UseUnicodePropertiesOption);
  const QStringList words = name.trimmed().split(blanks, Qt::SkipEmptyParts);
  if (words.isEmpty())
    return QStringLiteral("?");
  auto first = [](const QString &w) {
    // A letter outside the basic plane takes two UTF-16 units; cutting after one would leave half
    // a character.
    const int n = (w.size() > 1 && w.at(0).isHighSurrogate() && w.at(1).isLowSurrogate()) ? 2 : 1;
    return w.left(n).toUpper();
  };
  if (words.size() == 1)
    return first(words.first());
  return first(words.first()) + first(words.last());
}

namespace {

// The values as a stored text holds them, with the members only an older text has.
struct StoredSettings : SettingsValues {
  bool extrasMarker = false;
  bool demoMode = false;
};
using SF = store::Field<StoredSettings>;
using SW = store::When<StoredSettings>;

// A flag read as true only when it is exactly true; another value is no fault.
template <bool StoredSettings::*M> bool readLenientFlag(json::PullReader &r, StoredSettings &s) {
  // The value has to be consumed even when it is ignored, or the reader would not stand at the
  // next key. The answer true keeps the key off the list of wrong ones.
  if (r.kind() == json::PullReader::Kind::boolean)
    s.*M = r.boolean();
  else
    r.skipValue();
  return true;
}

// A text of a fixed set; another text keeps the value.
bool readThemeMode(json::PullReader &r, StoredSettings &s) {
  // Answering false reports the key as wrong, which in the end makes load keep the text aside. An
  // unknown name further down is not reported.
  if (r.kind() != json::PullReader::Kind::string)
    return false;
  const QString m = r.text();
  for (ThemeMode t : {ThemeMode::system, ThemeMode::light, ThemeMode::dark})
    if (m == SettingsController::themeModeName(t))
      s.themeMode = t;
  return true;
}

bool readContrastMode(json::PullReader &r, StoredSettings &s) {
  if (r.kind() != json::PullReader::Kind::string)
    return false;
  const QString m = r.text();
  for (ContrastMode c : {ContrastMode::system, ContrastMode::standard, ContrastMode::high})
    if (m == SettingsController::contrastModeName(c))
      s.contrastMode = c;
  return true;
}

bool readFillCodeEntry(json::PullReader &r, StoredSettings &s) {
  if (r.kind() != json::PullReader::Kind::string)
    return false;
  const QString m = r.text();
  if (m == QStringLiteral("tap") || m == QStringLiteral("type"))
    s.fillCodeEntry = m;
  return true;
}

// One of the offered sizes, matched as its stored text reads back; any other number (1e9 would
// make every message one block) keeps the value.
bool readMessageTextScale(json::PullReader &r, StoredSettings &s) {
  if (r.kind() != json::PullReader::Kind::number)
    return false;
  const std::optional<double> v = json::numberValue(r.number());
  // The tolerance is far smaller than the gaps between the sizes, so at most one matches. The
  // constant is stored rather than the number read, which keeps later comparisons exact.
  for (double choice : SettingsValues::kMessageTextScales)
    if (v && std::abs(*v - choice) < 1e-9)
      s.messageTextScale = choice;
  return true;
}

// One of the offered idle times; any other number keeps the value.
bool readIdleLockMinutes(json::PullReader &r, StoredSettings &s) {
  if (r.kind() != json::PullReader::Kind::number)
    return false;
  const std::optional<double> v = json::numberValue(r.number());
  // Exact comparison is enough here, since small whole numbers have exact doubles; 5.5 matches
  // none.
  for (int choice : SettingsValues::kIdleLockMinutes)
    if (v && *v == choice)
      s.lockAfterIdleMinutes = choice;
  return true;
}

// The stored members in their order.
const std::array kSettingsFields{
    store::textField<StoredSettings>("displayName", &StoredSettings::displayName),
    store::customField<StoredSettings>(
        "themeMode",
        [](std::string &out, const StoredSettings &s) {
          json::appendString(out, SettingsController::themeModeName(s.themeMode));
        },
        readThemeMode),
    store::customField<StoredSettings>(
        "messageTextScale",
        [](std::string &out, const StoredSettings &s) { json::appendNumber(out, s.messageTextScale); },
        readMessageTextScale),
    store::flagField<StoredSettings>("compactChatList", &StoredSettings::compactChatList),
    store::flagField<StoredSettings>("enterToSend", &StoredSettings::enterToSend),
    store::flagField<StoredSettings>("linkPreviews", &StoredSettings::linkPreviews),
    store::flagField<StoredSettings>("mediaAutoDownload", &StoredSettings::mediaAutoDownload),
    store::flagField<StoredSettings>("notifyMessages", &StoredSettings::notifyMessages),
    store::flagField<StoredSettings>("notifyAuth", &StoredSettings::notifyAuth),
    store::flagField<StoredSettings>("notifySign", &StoredSettings::notifySign),
    store::flagField<StoredSettings>("notificationSound", &StoredSettings::notificationSound),
    store::flagField<StoredSettings>("notificationPreview", &StoredSettings::notificationPreview),
    // Written by every version that stores the three messaging extras below; without it they
    // are not read.
    store::customField<StoredSettings>(
        "messagingExtrasV2", [](std::string &out, const StoredSettings &) { json::appendBool(out, true); },
        readLenientFlag<&StoredSettings::extrasMarker>),
    store::flagField<StoredSettings>("readReceipts", &StoredSettings::readReceipts),
    store::flagField<StoredSettings>("typingIndicators", &StoredSettings::typingIndicators),
    store::flagField<StoredSettings>("screenLock", &StoredSettings::screenLock),
    store::flagField<StoredSettings>("biometricPerAction", &StoredSettings::biometricPerAction),
    store::customField<StoredSettings>(
        "fillCodeEntry",
        [](std::string &out, const StoredSettings &s) { json::appendString(out, s.fillCodeEntry); },
        readFillCodeEntry),
    store::textField<StoredSettings>("pinHash", &StoredSettings::pinHash),
    store::textField<StoredSettings>("pinSalt", &StoredSettings::pinSalt),
    store::flagField<StoredSettings>("runFullPeer", &StoredSettings::runFullPeer),
    store::flagField<StoredSettings>("lowDataMode", &StoredSettings::lowDataMode),
    store::flagField<StoredSettings>("downloadOnWifiOnly", &StoredSettings::downloadOnWifiOnly),
    store::flagField<StoredSettings>("backupsEnabled", &StoredSettings::backupsEnabled),
    store::textField<StoredSettings>("lastBackupAt", &StoredSettings::lastBackupAt),
    store::textField<StoredSettings>("activeExperiment", &StoredSettings::activeExperiment),
    store::textField<StoredSettings>("defaultPeer", &StoredSettings::defaultPeer),
    store::textField<StoredSettings>("signaturePng", &StoredSettings::signaturePng),
    store::textField<StoredSettings>("avatarPng", &StoredSettings::avatarPng),
    store::customField<StoredSettings>(
        "contrastMode",
        [](std::string &out, const StoredSettings &s) {
          json::appendString(out, SettingsController::contrastModeName(s.contrastMode));
        },
        readContrastMode),
    store::customField<StoredSettings>(
        "lockAfterIdleMinutes",
        [](std::string &out, const StoredSettings &s) { out += std::to_string(s.lockAfterIdleMinutes); },
        readIdleLockMinutes),
    // The older form of "activeExperiment".
    store::customField<StoredSettings>("demoMode", nullptr, readLenientFlag<&StoredSettings::demoMode>,
                                       SW::never)};

// Reads the text over the values; false when some of it could not be read. A value of the
// wrong type skips only its own key, so one bad early key cannot switch the lock off or lose
// the PIN at the next save; a text that is not a JSON object changes nothing.
bool readSettings(const std::string &text, SettingsValues &values) {
  // Reading starts from the current values, so a key missing from the text keeps its value.
  // Working on a copy means that a text which breaks off halfway changes nothing.
  StoredSettings s;
  static_cast<SettingsValues &>(s) = values;
  std::vector<std::string> wrong;
  store::Seen<kSettingsFields.size()> seen;
  try {
    json::PullReader r(text);
    seen = store::readFields(r, s, kSettingsFields, "the settings",
                             [&](std::string_view key) { wrong.emplace_back(key); });
    // Anything after the JSON object makes the whole text count as unreadable, and none of its
    // values is taken.
    if (!r.atEnd())
      return false;
  } catch (const json::JsonError &) {
    return false;
  }
  // Decided only after the whole object is read, so the place of the marker among the keys does
  // not matter. Without it the three extras return to the values held before, and a wrong type in
  // them is no fault either.
  if (!s.extrasMarker) {
    for (const char *key : {"readReceipts", "typingIndicators", "mediaAutoDownload"})
      std::erase(wrong, key);
    s.readReceipts = values.readReceipts;
    s.typingIndicators = values.typingIndicators;
    s.mediaAutoDownload = values.mediaAutoDownload;
  }
  // The old flag counts only if the newer key was not seen: {"demoMode":true} gives "demo", while
  // a text with "activeExperiment" keeps what that key says.
  if (!seen.test(store::rowOf(kSettingsFields, "activeExperiment")) && s.demoMode)
    s.activeExperiment = QStringLiteral("demo");
  // What the screens could not have set: a name longer than the profile takes, peers the
  // edit dialog refuses (the network would connect to nothing and say nothing).
  s.displayName = SettingsController::boundedDisplayName(s.displayName);
  // A single refused part replaces the whole list by the default peer, including its good parts.
  // An empty list has no parts and stays empty.
  if (bootstrapListError(s.defaultPeer))
    s.defaultPeer = QString::fromLatin1(SettingsValues::kDefaultBootstrapPeer);
  // The assignment copies the SettingsValues part alone; the two members for older texts end here.
  values = s;
  // The readable values have been taken over even when this is false; the answer only says that
  // something was lost on the way.
  return wrong.empty();
}

// The fields in the order of their enumeration, by their stored keys.
constexpr std::array<const char *, 30> kFieldNames{
    "displayName",        "themeMode",           "messageTextScale", "compactChatList",     "enterToSend",
    "linkPreviews",       "mediaAutoDownload",   "notifyMessages",   "notifyAuth",          "notifySign",
    "notificationSound",  "notificationPreview", "readReceipts",     "typingIndicators",    "screenLock",
    "biometricPerAction", "fillCodeEntry",       "pinHash",          "pinSalt",             "runFullPeer",
    "lowDataMode",        "downloadOnWifiOnly",  "backupsEnabled",   "lastBackupAt",        "activeExperiment",
    "signaturePng",       "avatarPng",           "defaultPeer",      "contrastMode",        "lockAfterIdleMinutes"};
// This compares the counts, not the order. A position in kFieldNames is cast straight to
// SettingsField, so a new field must go to the same place in both lists.
static_assert(kFieldNames.size() == size_t(SettingsField::lockAfterIdleMinutes) + 1);

// Answers nothing for a row without a field of its own, such as "messagingExtrasV2".
std::optional<SettingsField> fieldNamed(std::string_view name) {
  for (size_t i = 0; i < kFieldNames.size(); ++i)
    if (name == kFieldNames[i])
      return SettingsField(i);
  return std::nullopt;
}

} // namespace

QStringList SettingsFields::names() const {
  QStringList out;
  for (size_t i = 0; i < kFieldNames.size(); ++i)
    if (has(SettingsField(i)))
      out.append(QString::fromLatin1(kFieldNames[i]));
  return out;
}

std::vector<std::string> SettingsController::storedForms() const {
  StoredSettings s;
  static_cast<SettingsValues &>(s) = *this;
  return store::writtenForms(s, kSettingsFields);
}

// Compares written texts, so values that are stored alike count as unchanged. Rows are matched to
// fields by name because the two orders differ: readReceipts is row 13 of the table, after the
// marker, but field 12.
SettingsFields SettingsController::changedSince(const std::vector<std::string> &before) const {
  const std::vector<std::string> after = storedForms();
  SettingsFields fields;
  for (size_t i = 0; i < after.size(); ++i)
    if (after[i] != before[i])
      if (const std::optional<SettingsField> f = fieldNamed(kSettingsFields[i].name))
        fields.add(*f);
  return fields;
}

QCoro::Task<void> SettingsController::load() {
  m_loaded = true;
  m_file.reset();
  // Taken before the text is read over the values; afterwards there would be nothing left to
  // compare with.
  const std::vector<std::string> before = storedForms();
  const std::optional<std::string> stored = m_file.read();
  // The next save replaces the text; what could not be read is kept beside it.
  if (stored && !readSettings(*stored, *this))
    m_file.keepAside(*stored);
  // Emitted also when the stored text is absent or changed nothing, so listeners must look at the
  // fields, which may be empty.
  emit changed(changedSince(before));
  co_return;
}

QString SettingsController::boundedDisplayName(const QString &name) {
  if (name.size() <= kMaxDisplayNameLength)
    return name;
  qsizetype n = kMaxDisplayNameLength;
  // The limit counts UTF-16 units. If the 60th unit is the first half of a pair, the name is cut
  // to 59 units so that no half character remains.
  if (name.at(n - 1).isHighSurrogate())
    --n;
  return name.left(n);
}

// The result of readSettings is not needed: if the text cannot be read at all, the copy still
// holds the current values and these are what is written.
std::string SettingsController::boundedText(const std::string &text) const {
  SettingsValues values = *this;
  readSettings(text, values);
  StoredSettings s;
  static_cast<SettingsValues &>(s) = values;
  std::string out;
  store::writeFields(out, s, kSettingsFields);
  return out;
}

QString SettingsController::encode() const {
  StoredSettings s;
  static_cast<SettingsValues &>(s) = *this;
  std::string out;
  store::writeFields(out, s, kSettingsFields);
  return QString::fromStdString(out);
}

std::optional<StoreError> SettingsController::write() {
  // Before load the values in memory may be mere defaults, and writing them would replace the
  // user's stored settings. The skipped write is answered like a success.
  if (!m_loaded)
    return std::nullopt;
  try {
    m_file.write(encode().toStdString());
  } catch (const StoreError &e) {
    return e;
  }
  return std::nullopt;
}

std::optional<StoreError>
SettingsController::mutate(const std::function<void(SettingsController &)> &change) {
  const std::vector<std::string> before = storedForms();
  if (m_loaded && m_file.readOnly()) {
    // Refused: the values stay what the screens showed, and the fields it touched are
    // announced so that a switch the user moved goes back.
    const SettingsValues kept = *this;
    // The change really runs on the live values, if only to learn which fields it touches. The
    // function passed in should therefore do nothing but set values, since anything else it does
    // is not undone.
    change(*this);
    const SettingsFields touched = changedSince(before);
    // The values must be back before the signal, because listeners read the fields directly.
    static_cast<SettingsValues &>(*this) = kept;
    emit changed(touched);
    return m_file.readError();
  }
  change(*this);
  // Screens hear of the change before the write and whatever its outcome. The write encodes the
  // values as they stand at that moment, so a further change made by a listener is included.
  emit changed(changedSince(before));
  return write();
}

bool SettingsController::flush() {
  return m_file.retryPending();
}

QCoro::Task<std::optional<StoreError>> SettingsController::setPin(QString pin) {
  const QString salt = newSalt();
  // The worker gets its own copies of salt and PIN and touches no member of the controller.
  QFuture<QString> derived = QtConcurrent::run([salt, pin] { return pbkdf2Hash(salt, pin, kPinIterations); });
  const QString hash = co_await derived;
  // Hash and salt change within one mutate, so no stored text can pair the hash of one PIN with
  // the salt of another.
  co_return mutate([&](SettingsController &s) {
    s.pinHash = hash;
    s.pinSalt = salt;
  });
}

std::optional<StoreError> SettingsController::clearPin() {
  return mutate([](SettingsController &s) {
    s.pinHash.clear();
    s.pinSalt.clear();
  });
}

QCoro::Task<bool> SettingsController::verifyPin(QString pin) {
  // Copies, because the members may change while this coroutine waits for the worker.
  const QString hash = pinHash, salt = pinSalt;
  // Without a PIN every attempt is answered false, so callers must ask hasPin to tell that case
  // from a wrong PIN.
  if (hash.isEmpty())
    co_return false;
  // Uses the count written in the hash, not kPinIterations, since another count gives another
  // result. Text in neither form ends in false below.
  if (const int iterations = iterationsOf(hash)) {
    QFuture<QString> derived =
        QtConcurrent::run([salt, pin, iterations] { return pbkdf2Hash(salt, pin, iterations); });
    const QString got = co_await derived;
    const bool same = sameText(got, hash);
    co_return same;
  }
  if (!isLegacyHash(hash) || !sameText(legacyHash(salt, pin), hash))
    co_return false;
  // A correct PIN in the older, fast form: store it again in the slow form.
  const QString newS = newSalt();
  QFuture<QString> derived = QtConcurrent::run([newS, pin] { return pbkdf2Hash(newS, pin, kPinIterations); });
  const QString newH = co_await derived;
  // The PIN may have been replaced or cleared during the wait. Only the hash that was just checked
  // may be exchanged, or the old PIN would come back.
  if (pinHash == hash && pinSalt == salt) {
    // The answer is ignored on purpose: the PIN was correct whether or not its new form could be
    // stored. If the change is refused, the older form stays and the next correct entry tries
    // again.
    mutate([&](SettingsController &s) {
      s.pinHash = newH;
      s.pinSalt = newS;
    });
  }
  co_return true;
}

// Emits no signal, and with m_loaded off again later changes stay in memory until the next load.
void SettingsController::resetForTesting() {
  static_cast<SettingsValues &>(*this) = SettingsValues();
  m_loaded = false;
  m_file.reset();
}

} // namespace tallowmark
