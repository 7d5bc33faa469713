/*
 * Seals small secrets with AES-256-GCM under a random key that is kept in the user's Secret
 * Service keyring, and opens them again. Sealing and opening run in the same order: connect to the
 * service, unlock with a possible prompt, then take the process-wide mutex and look the key up
 * without prompting. Sealing makes a key when none is found; opening never does. The sealed bytes
 * carry a format byte and a short key id in front, so opening can tell a missing or different key
 * from damaged data. Failures leave as PlatformException, and one Cancellation reaches each
 * blocking keyring call of an operation.
 */
#include "SecretServiceKeyring.h"

#include "platform/MethodChannel.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace platform::securekey {

namespace {

constexpr int kKeyBytes = 32;
// The id is the first 8 bytes of the key's SHA-256. It picks out a key for comparison and is
// stored in the clear in the header.
constexpr int kKeyIdBytes = 8;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
constexpr char kFormat = 1;
// Format byte plus key id, 1 + 8 = 9 bytes. Changing this or the sizes above makes blobs sealed
// earlier unreadable, as opening cuts them at these offsets.
constexpr int kHeaderBytes = 1 + kKeyIdBytes;

const SecretSchema *schema() {
  // Searches match on the schema name as well as the attributes, so renaming either hides the
  // items already stored and their sealed data no longer opens. Static, because the pointer handed
  // out must stay valid after the return.
  static const SecretSchema s = {"com.corvelsystems.tallowmark.WrapKey",
                                 SECRET_SCHEMA_NONE,
                                 {{"wrap-alias", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"device-alias", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

[[noreturn]] void fail(const char *code, const QString &message) {
  throw PlatformException(QString::fromLatin1(code), message);
}

// Takes ownership of the error, which must not be null. Everything needed from it is read before
// it is freed, since the throw leaves no later chance. Cancellation is tested first and reported
// as a timeout; D-Bus errors count as no keyring, the rest as a keyring failure.
[[noreturn]] void failWith(GError *error) {
  const QString text = QString::fromUtf8(error->message);
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  const bool absent = error->domain == G_DBUS_ERROR;
  g_error_free(error);
  if (cancelled)
    fail(kTimedOut, QStringLiteral("The keyring did not answer in time. Try again."));
  if (absent)
    fail(kUnavailable, QStringLiteral("No keyring is available: ") + text);
  fail(kFailed, QStringLiteral("The keyring failed: ") + text);
}

[[noreturn]] void failKeyMissing() {
  fail(kKeyMissing,
       QStringLiteral(
           "Your keyring no longer holds Tallowmark's key — restore a backup to recover your keys."));
}

GCancellable *cancellableOf(const Cancellation &c) {
  return static_cast<GCancellable *>(c.handle());
}

template <typename T> struct Unref {
  void operator()(T *p) const {
    if (p)
      g_object_unref(p);
  }
};
template <typename T> using GPtr = std::unique_ptr<T, Unref<T>>;

struct TableUnref {
  void operator()(GHashTable *t) const { g_hash_table_unref(t); }
};
using Attributes = std::unique_ptr<GHashTable, TableUnref>;

// The UTF-8 arrays are named locals so that their data pointers stay valid throughout the variadic
// call, which the final nullptr ends.
Attributes attributesOf(const KeyringItemName &name) {
  const QByteArray wrap = name.wrapAlias.toUtf8();
  const QByteArray device = name.deviceAlias.toUtf8();
  return Attributes(secret_attributes_build(schema(), "wrap-alias", wrap.constData(), "device-alias",
                                            device.constData(), nullptr));
}

// A session bus that is configured: without one GLib would launch a bus of its own.
bool sessionBusConfigured() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
    return true;
  // Without the variable, a socket named bus in the runtime directory also counts as a configured
  // bus.
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

// The process-wide Secret Service proxy. The shared bus connection ends the process when the
// bus goes away unless told otherwise; a keyring that leaves must only make keys unavailable.
GPtr<SecretService> service(const Cancellation &c) {
  if (!sessionBusConfigured())
    fail(kUnavailable, QStringLiteral("No keyring is available: there is no desktop session."));
  GError *error = nullptr;
  GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellableOf(c), &error);
  if (!bus)
    failWith(error);
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  g_object_unref(bus);
  SecretService *s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellableOf(c), &error);
  if (!s)
    failWith(error);
  return GPtr<SecretService>(s);
}

// Frees the list and drops the reference on each object in it. GLib's empty list is a null
// pointer, so an ItemList that tests false means no match.
struct ListFree {
  void operator()(GList *l) const { g_list_free_full(l, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ListFree>;

QByteArray keyIdOf(const QByteArray &key) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char *>(key.constData()), size_t(key.size()), digest);
  return QByteArray(reinterpret_cast<const char *>(digest), kKeyIdBytes);
}

[[noreturn]] void failLocked() {
  fail(kAuthCancelled, QStringLiteral("Your keyring is locked. Unlock it and try again."));
}

// Unlocks what the key's use needs: its items, and for making a key the default collection. The
// keyring may prompt here, and for as long as the user takes: no lock is held meanwhile.
void unlockForUse(SecretService *s, const KeyringItemName &name, bool making, const Cancellation &c) {
  GError *error = nullptr;
  const Attributes attrs = attributesOf(name);
  // SEARCH_ALL covers duplicates too: findKey may settle on any of the matches, so unlocking just
  // the first could leave the chosen one locked.
  const auto flags = SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
  ItemList items(secret_service_search_sync(s, schema(), attrs.get(), flags, cancellableOf(c), &error));
  if (error)
    failWith(error);
  // With a match the search has already done the unlocking. With none, opening has nothing to
  // unlock, and findKey will report the absence.
  if (items || !making)
    return;
  GPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      s, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellableOf(c), &error));
  if (error)
    failWith(error);
  // A missing default collection is passed over here, because makeKey looks it up again and
  // reports it.
  if (!collection || !secret_collection_get_locked(collection.get()))
    return;
  // The list only borrows the collection. g_list_free therefore releases just the link, and the
  // GPtr keeps the one reference.
  GList *objects = g_list_append(nullptr, collection.get());
  // The number of objects unlocked is not asked for. If the collection is still locked afterwards,
  // makeKey notices and fails as locked.
  secret_service_unlock_sync(s, objects, cancellableOf(c), nullptr, &error);
  g_list_free(objects);
  if (error)
    failWith(error);
}

// The key of the oldest matching item; none when there is no item. Never prompts: a locked
// item is kAuthCancelled. Two processes that made a key at once each keep to the oldest.
std::optional<QByteArray> findKey(SecretService *s, const KeyringItemName &name, const Cancellation &c) {
  GError *error = nullptr;
  const Attributes attrs = attributesOf(name);
  // Leaving out SECRET_SEARCH_UNLOCK is what keeps this search from prompting, which matters
  // because callers hold the mutex here.
  const auto flags = SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
  ItemList items(secret_service_search_sync(s, schema(), attrs.get(), flags, cancellableOf(c), &error));
  if (error)
    failWith(error);
  std::vector<SecretItem *> found;
  for (GList *l = items.get(); l; l = l->next)
    found.push_back(static_cast<SecretItem *>(l->data));
  if (found.empty())
    return std::nullopt;
  // Creation times can tie, so the object path decides: two items both created at 100, with paths
  // ending in /1 and /2, yield /1 in each process whatever order the search returned.
  std::sort(found.begin(), found.end(), [](SecretItem *a, SecretItem *b) {
    const guint64 ca = secret_item_get_created(a), cb = secret_item_get_created(b);
    if (ca != cb)
      return ca < cb;
    return std::strcmp(g_dbus_proxy_get_object_path(G_DBUS_PROXY(a)),
                       g_dbus_proxy_get_object_path(G_DBUS_PROXY(b))) < 0;
  });
  SecretItem *item = found.front();
  // A locked oldest item fails the lookup even if a newer one is readable. Falling back to the
  // newer would make the chosen key depend on what happens to be unlocked.
  if (secret_item_get_locked(item))
    failLocked();
  SecretValue *value = secret_item_get_secret(item);
  // The search may return an item without its secret, so it is loaded explicitly once before
  // giving up.
  if (!value && !secret_item_load_secret_sync(item, cancellableOf(c), &error))
    failWith(error);
  if (!value)
    value = secret_item_get_secret(item);
  if (!value)
    fail(kFailed, QStringLiteral("The keyring gave no key."));
  gsize length = 0;
  const gchar *text = secret_value_get(value, &length);
  // The item holds base64 text, 44 characters for a 32-byte key. Decoding makes its own copy, so
  // the value can be released right after.
  const QByteArray key = QByteArray::fromBase64(QByteArray(text, qsizetype(length)));
  secret_value_unref(value);
  // An item whose content is not a 32-byte key throws instead of returning none; otherwise
  // sealWithKeyring would go on to make another key beside it.
  if (key.size() != kKeyBytes)
    failKeyMissing();
  return key;
}

// Stores a fresh random key but does not return it: the caller must run findKey again, because
// another process may have stored an older one. Expects the mutex to be held and the collection to
// be unlocked beforehand, as it does not prompt for unlocking itself.
void makeKey(SecretService *s, const KeyringItemName &name, const Cancellation &c) {
  GError *error = nullptr;
  GPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      s, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellableOf(c), &error));
  if (error)
    failWith(error);
  if (!collection)
    fail(kUnavailable, QStringLiteral("No keyring is available: the keyring has no default collection."));
  if (secret_collection_get_locked(collection.get()))
    failLocked();
  unsigned char raw[kKeyBytes];
  if (RAND_bytes(raw, kKeyBytes) != 1)
    fail(kFailed, QStringLiteral("No random key could be made."));
  const QByteArray text = QByteArray(reinterpret_cast<const char *>(raw), kKeyBytes).toBase64();
  // Wipes the stack copy once the text form exists; OPENSSL_cleanse is used since a plain memset
  // of a dying buffer may be optimised away.
  OPENSSL_cleanse(raw, sizeof raw);
  SecretValue *value = secret_value_new(text.constData(), text.size(), "text/plain");
  const Attributes attrs = attributesOf(name);
  const QByteArray label = name.label.toUtf8();
  // Never replaces: an item another process made meanwhile stays, and findKey picks the oldest.
  GPtr<SecretItem> item(secret_item_create_sync(collection.get(), schema(), attrs.get(), label.constData(),
                                                value, SECRET_ITEM_CREATE_NONE, cancellableOf(c), &error));
  // Released before the result is checked, so the reference is dropped on the failing path too.
  secret_value_unref(value);
  if (!item)
    failWith(error);
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};

// Data authenticated but not encrypted. Sealing and opening must build identical bytes, so a blob
// sealed under one wrap alias fails its tag check under another, as does one with an altered
// header.
QByteArray aadOf(const KeyringItemName &name, const QByteArray &header) {
  return header + name.wrapAlias.toUtf8();
}

const unsigned char *bytes(const QByteArray &b) {
  return reinterpret_cast<const unsigned char *>(b.constData());
}

// Returns ciphertext followed by the 16-byte tag. GCM adds no padding, so 32 bytes of plaintext
// give 48. The nonce must be 12 bytes, the cipher's default length, since none is set here.
QByteArray seal(const QByteArray &key, const QByteArray &aad, const QByteArray &nonce,
                const QByteArray &plain) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  QByteArray out(plain.size() + kTagBytes, Qt::Uninitialized);
  auto *o = reinterpret_cast<unsigned char *>(out.data());
  int len = 0, total = 0;
  // A null output pointer feeds the additional data, which has to go in before the plaintext. The
  // && chain stops at the first failing step, including a context that could not be allocated.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(aad), int(aad.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), o, &len, bytes(plain), int(plain.size())) == 1;
  total = len;
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), o + total, &len) == 1;
  total += len;
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, o + total) == 1;
  if (!ok)
    fail(kFailed, QStringLiteral("The key could not be sealed."));
  return out;
}

// Gives nullopt for a wrong key, nonce, additional data or tag alike. The input must hold at least
// the 16 tag bytes, or the length below goes negative; openWithKeyring checks that first.
std::optional<QByteArray> open(const QByteArray &key, const QByteArray &aad, const QByteArray &nonce,
                               const QByteArray &sealed) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  const qsizetype n = sealed.size() - kTagBytes;
  QByteArray out(n, Qt::Uninitialized);
  auto *o = reinterpret_cast<unsigned char *>(out.data());
  QByteArray tag = sealed.right(kTagBytes);
  int len = 0, total = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(aad), int(aad.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), o, &len, bytes(sealed), int(n)) == 1;
  total = len;
  // The expected tag must be set before the final call, which does the comparison. Until that
  // succeeds the decrypted bytes are unverified, so a failure discards them.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
       EVP_DecryptFinal_ex(ctx.get(), o + total, &len) == 1;
  if (!ok)
    return std::nullopt;
  out.truncate(total + len);
  return out;
}

// Finding and making the key, one caller at a time in this process: making it must not race
// itself. Never held across a prompt; never destroyed, so a thread still in the keyring when the
// process ends holds nothing that is torn down under it.
QMutex &keyringMutex() {
  static QMutex *m = new QMutex;
  return *m;
}

} // namespace

Cancellation::Cancellation() : m_handle(g_cancellable_new()) {}

Cancellation::~Cancellation() {
  g_object_unref(static_cast<GCancellable *>(m_handle));
}

// May be called from another thread while a keyring call blocks; that call then ends with a
// cancelled error, which failWith turns into kTimedOut. The state persists, so later calls given
// the same object fail as well.
void Cancellation::cancel() {
  g_cancellable_cancel(static_cast<GCancellable *>(m_handle));
}

// Answers true when a default collection exists, even a locked one, and does not ask for
// unlocking. Errors of any kind from the keyring become false instead of an exception.
bool secretServiceReachable(const Cancellation &c) {
  QMutexLocker lock(&keyringMutex());
  try {
    GPtr<SecretService> s = service(c);
    GError *error = nullptr;
    GPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        s.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellableOf(c), &error));
    if (error) {
      g_error_free(error);
      return false;
    }
    return collection != nullptr;
  } catch (const PlatformException &) {
    return false;
  }
}

QByteArray sealWithKeyring(const KeyringItemName &name, const QByteArray &plaintext, const Cancellation &c) {
  GPtr<SecretService> s = service(c);
  // Comes before the mutex, because a prompt can last as long as the user likes and would hold up
  // other threads' keyring work.
  unlockForUse(s.get(), name, true, c);
  QMutexLocker lock(&keyringMutex());
  std::optional<QByteArray> key = findKey(s.get(), name, c);
  if (!key) {
    makeKey(s.get(), name, c);
    // Reads the key back instead of using the one just made. If two processes each made one, both
    // then seal under the oldest.
    key = findKey(s.get(), name, c);
    if (!key)
      fail(kFailed, QStringLiteral("The keyring did not keep Tallowmark's key."));
  }
  // A new nonce for each seal: repeating one under the same key would break GCM's secrecy and
  // authentication.
  QByteArray nonce(kNonceBytes, Qt::Uninitialized);
  if (RAND_bytes(reinterpret_cast<unsigned char *>(nonce.data()), kNonceBytes) != 1)
    fail(kFailed, QStringLiteral("No random nonce could be made."));
  const QByteArray header = QByteArray(1, kFormat) + keyIdOf(*key);
  const QByteArray sealed = seal(*key, aadOf(name, header), nonce, plaintext);
  // Layout is header 9, nonce 12, ciphertext, tag 16. A 32-byte plaintext becomes 9 + 12 + 32 + 16
  // = 69 bytes.
  return header + nonce + sealed;
}

QByteArray openWithKeyring(const KeyringItemName &name, const QByteArray &sealed, const Cancellation &c) {
  // The shortest valid blob is 9 + 12 + 16 = 37 bytes, an empty plaintext. Checking first spares
  // the user a prompt for data that cannot open, and keeps the slicing below in range.
  if (sealed.size() < kHeaderBytes + kNonceBytes + kTagBytes || sealed.at(0) != kFormat)
    fail(kDamaged, QStringLiteral("The wrapped key is damaged."));
  GPtr<SecretService> s = service(c);
  unlockForUse(s.get(), name, false, c);
  QMutexLocker lock(&keyringMutex());
  const std::optional<QByteArray> key = findKey(s.get(), name, c);
  const QByteArray header = sealed.left(kHeaderBytes);
  // Comparing ids before decrypting separates the two failures: a key since replaced is reported
  // as missing, while a tag mismatch under the right key means damage.
  if (!key || keyIdOf(*key) != header.mid(1))
    failKeyMissing();
  const std::optional<QByteArray> plain =
      open(*key, aadOf(name, header), sealed.mid(kHeaderBytes, kNonceBytes),
           sealed.mid(kHeaderBytes + kNonceBytes));
  if (!plain)
    fail(kDamaged, QStringLiteral("The wrapped key is damaged."));
  return *plain;
}

// Data sealed under the removed key can no longer be opened; a later seal makes a new key with a
// different id. Finding nothing to remove sets no error, so forgetting an absent key succeeds
// quietly.
void forgetKeyringKey(const KeyringItemName &name, const Cancellation &c) {
  QMutexLocker lock(&keyringMutex());
  GPtr<SecretService> s = service(c);
  GError *error = nullptr;
  const Attributes attrs = attributesOf(name);
  secret_service_clear_sync(s.get(), schema(), attrs.get(), cancellableOf(c), &error);
  if (error)
    failWith(error);
}

} // namespace platform::securekey
