// Every user setting of the installation (or of the named instance), kept under one
// preference key.
#pragma once

#include "base/store/StoredJson.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace tallowmark {

enum class ThemeMode { system, light, dark };
// Standard or high contrast; "system" follows the desktop's wish.
enum class ContrastMode { system, standard, high };

// One stored setting; its name is its stored key.
enum class SettingsField : quint8 {
  displayName,
  themeMode,
  messageTextScale,
  compactChatList,
  enterToSend,
  linkPreviews,
  mediaAutoDownload,
  notifyMessages,
  notifyAuth,
  notifySign,
  notificationSound,
  notificationPreview,
  readReceipts,
  typingIndicators,
  screenLock,
  biometricPerAction,
  fillCodeEntry,
  pinHash,
  pinSalt,
  runFullPeer,
  lowDataMode,
  downloadOnWifiOnly,
  backupsEnabled,
  lastBackupAt,
  activeExperiment,
  signaturePng,
  avatarPng,
  defaultPeer,
  contrastMode,
  lockAfterIdleMinutes,
};

// The settings one change touched.
class SettingsFields {
public:
  SettingsFields() = default;
  SettingsFields(std::initializer_list<SettingsField> fields) {
    for (SettingsField f : fields)
      add(f);
  }
  void add(SettingsField f) { m_bits |= bit(f); }
  bool has(SettingsField f) const { return (m_bits & bit(f)) != 0; }
  // Whether the change touched any of these.
  bool any(const SettingsFields &of) const { return (m_bits & of.m_bits) != 0; }
  bool isEmpty() const { return m_bits == 0; }
  bool operator==(const SettingsFields &o) const { return m_bits == o.m_bits; }
  // The stored keys, in the order of the fields.
  QStringList names() const;

private:
  static quint32 bit(SettingsField f) { return quint32(1) << static_cast<int>(f); }
  quint32 m_bits = 0;
};

// The stored values, with their defaults.
struct SettingsValues {
  // The local full peer; the network reads a list of such addresses.
  static constexpr const char *kDefaultBootstrapPeer =
      "/ip4/127.0.0.1/udp/1984/quic-v1/p2p/12D3KooWQYhTNQdmr3ArTeUHRYzFg94BKyTkoWBDWez9kSCVe2Xo";

  // The message text sizes the appearance page offers ("Small", "Default", "Large"); a stored
  // value is taken only when it is one of them.
  static constexpr std::array<double, 3> kMessageTextScales{0.9, 1.0, 1.15};
  // The longest display name the profile page takes; a longer stored one is cut to it.
  static constexpr int kMaxDisplayNameLength = 60;
  // The idle times after which the privacy page offers to lock, in minutes; 0 is off.
  static constexpr std::array<int, 5> kIdleLockMinutes{0, 1, 5, 15, 60};

  QString displayName;
  ThemeMode themeMode = ThemeMode::system;
  ContrastMode contrastMode = ContrastMode::system;
  double messageTextScale = 1.0;
  bool compactChatList = false;
  bool enterToSend = true;
  bool linkPreviews = true;
  bool mediaAutoDownload = false;
  bool notifyMessages = true;
  bool notifyAuth = true;
  bool notifySign = true;
  bool notificationSound = true;
  bool notificationPreview = true;
  bool readReceipts = false;
  bool typingIndicators = false;
  bool screenLock = false;
  bool biometricPerAction = false;
  QString fillCodeEntry = QStringLiteral("tap");
  // "pbkdf2-sha256$<iterations>$<hex>" (an older form holds the bare hex SHA-256 of the salt
  // followed by the PIN); empty when no PIN is set.
  QString pinHash;
  QString pinSalt;
  bool runFullPeer = true;
  bool lowDataMode = false;
  bool downloadOnWifiOnly = false;
  bool backupsEnabled = false;
  QString lastBackupAt;
  QString activeExperiment = QStringLiteral("none");
  QString signaturePng;
  QString avatarPng;
  QString defaultPeer = QString::fromLatin1(kDefaultBootstrapPeer);
  // Lock a focused window after this long without input (with App lock on); 0 never does.
  int lockAfterIdleMinutes = 0;
};

// The initials of a name: "?" without a word, the first letter of the only word, else the first
// letters of the first and the last word, upper-cased.
QString initialsOf(const QString &name);

// The fields are read directly by screens and services; change them only through mutate.
class SettingsController : public QObject, public SettingsValues {
  Q_OBJECT
public:
  static SettingsController &instance();

  static constexpr const char *kStorageKey = "tm_settings_v1";
  // Iterations of the PIN derivation written by setPin.
  static constexpr int kPinIterations = 300000;

  bool hasPin() const { return !pinHash.isEmpty(); }
  bool hasSignature() const { return !signaturePng.isEmpty(); }
  bool hasAvatar() const { return !avatarPng.isEmpty(); }
  QString initials() const;

  // Every notification names the fields whose stored form the change altered (none when it
  // altered nothing).

  // Reads the stored text over the values in memory, then notifies; never fails because of
  // the stored text. From now on every mutate writes. A text that cannot be read (not one that
  // is absent) leaves the settings read-only: the values stay as they are and nothing is
  // written over the file; once it can be read it is loaded again by itself.
  QCoro::Task<void> load();
  // Applies the change, notifies, then writes the whole stored text. A failed write is
  // answered and reported (StoreProblems); the values stay as changed and are written at the
  // next change, or when the disk takes them again. While the settings are read-only the change
  // is refused: answered with the read error, the values kept, and the fields it would have
  // changed announced all the same (their screens show the kept values again).
  std::optional<StoreError> mutate(const std::function<void(SettingsController &)> &change);
  // Writes what a failed write left unsaved (the application calls this at quit); true when
  // nothing is left unsaved.
  bool flush();
  bool readOnly() const { return m_file.readOnly(); }

  // The derivation runs on a worker thread. Both answer a failed write as mutate does.
  QCoro::Task<std::optional<StoreError>> setPin(QString pin);
  std::optional<StoreError> clearPin();
  // A correct PIN kept in the older form is stored again in the current form.
  QCoro::Task<bool> verifyPin(QString pin);

  // The stored text of the current values.
  QString encode() const;
  // A stored text from elsewhere (a backup) read over the current values by the rules of load,
  // every value bounded as the screens bound it, and written again; the values in memory stay.
  std::string boundedText(const std::string &text) const;
  // The name cut to kMaxDisplayNameLength, never inside a character.
  static QString boundedDisplayName(const QString &name);
  static QString themeModeName(ThemeMode m);
  static QString contrastModeName(ContrastMode m);

  // Back to the defaults and no preference handle (tests only).
  void resetForTesting();

signals:
  void changed(const tallowmark::SettingsFields &fields);

private:
  SettingsController();
  std::optional<StoreError> write();
  // The fields whose stored form differs from the one given (from storedForms before a change).
  SettingsFields changedSince(const std::vector<std::string> &before) const;
  std::vector<std::string> storedForms() const;

  bool m_loaded = false; // until load, changes live only in memory
  StoredJson m_file;
};

} // namespace tallowmark
