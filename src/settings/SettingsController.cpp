#include "SettingsController.h"

#include "base/StoredText.h"

#include "platform/Clock.h"

#include "platform/Preferences.h"

#include <QDebug>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace tallowmark {

namespace {

const QString kPinPrefix = QStringLiteral("pbkdf2-sha256$");
constexpr int kMaxPinIterations = 10'000'000;

QString toHex(const unsigned char *p, size_t n) {
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char *>(p), static_cast<qsizetype>(n)).toHex());
}

QString newSalt() {
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1)
    throw std::runtime_error("no secure random bytes");
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char *>(raw), sizeof raw).toBase64(QByteArray::Base64UrlEncoding));
}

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

QString legacyHash(const QString &salt, const QString &pin) {
  const QByteArray data = (salt + pin).toUtf8();
  unsigned char out[32];
  unsigned int len = 0;
  EVP_Digest(data.constData(), static_cast<size_t>(data.size()), out, &len, EVP_sha256(), nullptr);
  return toHex(out, len);
}

bool sameText(const QString &a, const QString &b) {
  const QByteArray x = a.toUtf8(), y = b.toUtf8();
  if (x.size() != y.size())
    return false;
  return CRYPTO_memcmp(x.constData(), y.constData(), static_cast<size_t>(x.size())) == 0;
}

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
  const qsizetype end = h.indexOf(QLatin1Char('$'), kPinPrefix.size());
  if (end < 0)
    return 0;
  bool ok = false;
  const int n = h.mid(kPinPrefix.size(), end - kPinPrefix.size()).toInt(&ok);
  return ok && n > 0 && n <= kMaxPinIterations ? n : 0;
}

} // namespace

SettingsController &SettingsController::instance() {
  static SettingsController *c = new SettingsController;
  return *c;
}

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

QString SettingsController::initials() const {
  // Any Unicode space separates words (no-break, ideographic), as trimmed() already assumes.
  static const QRegularExpression blanks(QStringLiteral("\\s+"),
                                         QRegularExpression::UseUnicodePropertiesOption);
  const QStringList words = displayName.trimmed().split(blanks, Qt::SkipEmptyParts);
  if (words.isEmpty())
    return QStringLiteral("?");
  auto first = [](const QString &w) {
    const int n = (w.size() > 1 && w.at(0).isHighSurrogate() && w.at(1).isLowSurrogate()) ? 2 : 1;
    return w.left(n).toUpper();
  };
  if (words.size() == 1)
    return first(words.first());
  return first(words.first()) + first(words.last());
}

QCoro::Task<void> SettingsController::load() {
  platform::Preferences &prefs = platform::Preferences::instance();
  m_prefs = &prefs;
  const std::optional<QString> stored =
      readStoredText(prefs, QString::fromLatin1(kStorageKey), "SettingsController", "settings");
  if (stored) {
    bool clean = true;
    nlohmann::json obj;
    try {
      obj = nlohmann::json::parse(stored->toStdString());
    } catch (const std::exception &) {
      obj = nlohmann::json();
      clean = false;
    }
    if (!obj.is_object()) {
      clean = false;
    } else {
      // A value of the wrong type skips only its own key, so one bad early key cannot switch
      // the lock off or lose the PIN at the next save.
      auto value = [&](const char *key) -> const nlohmann::json * {
        auto it = obj.find(key);
        if (it == obj.end() || it->is_null())
          return nullptr;
        return &*it;
      };
      auto text = [&](const char *key, QString &field) {
        if (const auto *v = value(key)) {
          if (v->is_string())
            field = QString::fromStdString(v->get_ref<const std::string &>());
          else
            clean = false;
        }
      };
      auto flag = [&](const char *key, bool &field) {
        if (const auto *v = value(key)) {
          if (v->is_boolean())
            field = v->get<bool>();
          else
            clean = false;
        }
      };
      text("displayName", displayName);
      if (const auto *v = value("themeMode")) {
        if (!v->is_string()) {
          clean = false;
        } else {
          const std::string &m = v->get_ref<const std::string &>();
          if (m == "system")
            themeMode = ThemeMode::system;
          else if (m == "light")
            themeMode = ThemeMode::light;
          else if (m == "dark")
            themeMode = ThemeMode::dark;
        }
      }
      if (const auto *v = value("messageTextScale")) {
        if (v->is_number())
          messageTextScale = v->get<double>();
        else
          clean = false;
      }
      flag("compactChatList", compactChatList);
      flag("enterToSend", enterToSend);
      flag("linkPreviews", linkPreviews);
      flag("notifyMessages", notifyMessages);
      flag("notifyAuth", notifyAuth);
      flag("notifySign", notifySign);
      flag("notificationSound", notificationSound);
      flag("notificationPreview", notificationPreview);
      const auto extras = obj.find("messagingExtrasV2");
      if (extras != obj.end() && extras->is_boolean() && extras->get<bool>()) {
        flag("readReceipts", readReceipts);
        flag("typingIndicators", typingIndicators);
        flag("mediaAutoDownload", mediaAutoDownload);
      }
      flag("screenLock", screenLock);
      flag("biometricPerAction", biometricPerAction);
      if (const auto *v = value("fillCodeEntry")) {
        if (!v->is_string()) {
          clean = false;
        } else {
          const std::string &m = v->get_ref<const std::string &>();
          if (m == "tap" || m == "type")
            fillCodeEntry = QString::fromStdString(m);
        }
      }
      text("pinHash", pinHash);
      text("pinSalt", pinSalt);
      flag("runFullPeer", runFullPeer);
      flag("lowDataMode", lowDataMode);
      flag("downloadOnWifiOnly", downloadOnWifiOnly);
      flag("backupsEnabled", backupsEnabled);
      text("lastBackupAt", lastBackupAt);
      if (value("activeExperiment")) {
        text("activeExperiment", activeExperiment);
      } else if (const auto *v = value("demoMode"); v && v->is_boolean() && v->get<bool>()) {
        activeExperiment = QStringLiteral("demo");
      }
      text("defaultPeer", defaultPeer);
      text("signaturePng", signaturePng);
      text("avatarPng", avatarPng);
    }
    // The next save replaces the text; what could not be read is kept beside it.
    if (!clean)
      keepUnreadableText(prefs, QString::fromLatin1(kStorageKey), *stored, "SettingsController");
  }
  emit changed();
  co_return;
}

QString SettingsController::encode() const {
  nlohmann::ordered_json j;
  auto s = [](const QString &v) { return v.toStdString(); };
  j["displayName"] = s(displayName);
  j["themeMode"] = s(themeModeName(themeMode));
  j["messageTextScale"] = messageTextScale;
  j["compactChatList"] = compactChatList;
  j["enterToSend"] = enterToSend;
  j["linkPreviews"] = linkPreviews;
  j["mediaAutoDownload"] = mediaAutoDownload;
  j["notifyMessages"] = notifyMessages;
  j["notifyAuth"] = notifyAuth;
  j["notifySign"] = notifySign;
  j["notificationSound"] = notificationSound;
  j["notificationPreview"] = notificationPreview;
  j["messagingExtrasV2"] = true;
  j["readReceipts"] = readReceipts;
  j["typingIndicators"] = typingIndicators;
  j["screenLock"] = screenLock;
  j["biometricPerAction"] = biometricPerAction;
  j["fillCodeEntry"] = s(fillCodeEntry);
  j["pinHash"] = s(pinHash);
  j["pinSalt"] = s(pinSalt);
  j["runFullPeer"] = runFullPeer;
  j["lowDataMode"] = lowDataMode;
  j["downloadOnWifiOnly"] = downloadOnWifiOnly;
  j["backupsEnabled"] = backupsEnabled;
  j["lastBackupAt"] = s(lastBackupAt);
  j["activeExperiment"] = s(activeExperiment);
  j["defaultPeer"] = s(defaultPeer);
  j["signaturePng"] = s(signaturePng);
  j["avatarPng"] = s(avatarPng);
  return QString::fromStdString(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void SettingsController::write() {
  if (!m_prefs)
    return;
  try {
    m_prefs->setString(QString::fromLatin1(kStorageKey), encode());
  } catch (const std::exception &e) {
    qDebug().noquote() << "SettingsController: cannot save the settings:" << e.what();
  }
}

void SettingsController::mutate(const std::function<void(SettingsController &)> &change) {
  change(*this);
  emit changed();
  write();
}

QCoro::Task<void> SettingsController::setPin(QString pin) {
  const QString salt = newSalt();
  QFuture<QString> derived = QtConcurrent::run([salt, pin] { return pbkdf2Hash(salt, pin, kPinIterations); });
  const QString hash = co_await derived;
  mutate([&](SettingsController &s) {
    s.pinHash = hash;
    s.pinSalt = salt;
  });
}

void SettingsController::clearPin() {
  mutate([](SettingsController &s) {
    s.pinHash.clear();
    s.pinSalt.clear();
  });
}

QCoro::Task<bool> SettingsController::verifyPin(QString pin) {
  const QString hash = pinHash, salt = pinSalt;
  if (hash.isEmpty())
    co_return false;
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
  if (pinHash == hash && pinSalt == salt) {
    mutate([&](SettingsController &s) {
      s.pinHash = newH;
      s.pinSalt = newS;
    });
  }
  co_return true;
}

void SettingsController::resetForTesting() {
  SettingsController fresh;
  displayName = fresh.displayName;
  themeMode = fresh.themeMode;
  messageTextScale = fresh.messageTextScale;
  compactChatList = fresh.compactChatList;
  enterToSend = fresh.enterToSend;
  linkPreviews = fresh.linkPreviews;
  mediaAutoDownload = fresh.mediaAutoDownload;
  notifyMessages = fresh.notifyMessages;
  notifyAuth = fresh.notifyAuth;
  notifySign = fresh.notifySign;
  notificationSound = fresh.notificationSound;
  notificationPreview = fresh.notificationPreview;
  readReceipts = fresh.readReceipts;
  typingIndicators = fresh.typingIndicators;
  screenLock = fresh.screenLock;
  biometricPerAction = fresh.biometricPerAction;
  fillCodeEntry = fresh.fillCodeEntry;
  pinHash = fresh.pinHash;
  pinSalt = fresh.pinSalt;
  runFullPeer = fresh.runFullPeer;
  lowDataMode = fresh.lowDataMode;
  downloadOnWifiOnly = fresh.downloadOnWifiOnly;
  backupsEnabled = fresh.backupsEnabled;
  lastBackupAt = fresh.lastBackupAt;
  activeExperiment = fresh.activeExperiment;
  signaturePng = fresh.signaturePng;
  avatarPng = fresh.avatarPng;
  defaultPeer = fresh.defaultPeer;
  m_prefs = nullptr;
}

} // namespace tallowmark
