/*
 * Decides whether a signed challenge comes from the identity that a VLAD names. challengeProblem
 * first checks the signature with the key carried in the text, then lets currentPrimary walk the
 * published log from its genesis entry to its last, and finally compares the two keys. An empty
 * string means success; other text is the reason for refusal.
 */
#include "ChallengeCheck.h"

#include <QCryptographicHash>
#include <QList>
#include <QStringList>

#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace tallowmark::testsite {

namespace {

// A VLAD is one version byte, 16 bytes and a 32-byte hash, 49 in all. An entry header is 4 + 1 + 1
// + 8 + 32 = 46 bytes: magic, version, kind, sequence number and the hash of the entry before. The
// last 64 bytes of an entry are its signature.
constexpr qsizetype kVladSize = 49;
constexpr qsizetype kGenesisSize = 222;
constexpr qsizetype kRotationSize = 174;
constexpr qsizetype kHeaderSize = 46;

bool ed25519Verify(const QByteArray &pub, const QByteArray &message, const QByteArray &signature) {
  if (pub.size() != 32 || signature.size() != 64)
    return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char *>(pub.constData()), 32),
      &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 hashes the message itself, so no digest is named and the whole message goes in one
  // call.
  return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.constData()), 64,
                          reinterpret_cast<const unsigned char *>(message.constData()),
                          size_t(message.size())) == 1;
}

QByteArray sha256(const QByteArray &data) {
  return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

// Little-endian: bytes 01 02 00 00 give 513. The caller must have checked that four bytes exist at
// this offset.
quint32 u32(const QByteArray &data, qsizetype at) {
  quint32 v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | quint8(data[at + i]);
  return v;
}

quint64 u64(const QByteArray &data, qsizetype at) {
  quint64 v = 0;
  for (int i = 7; i >= 0; --i)
    v = (v << 8) | quint8(data[at + i]);
  return v;
}

// QByteArray::fromHex skips characters that are not hex, so callers test first. Empty text passes
// here and fails the later length checks.
bool isHex(const QString &text) {
  for (const QChar c : text)
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
      return false;
  return text.size() % 2 == 0;
}

// The primary key named by the head of a log that verifies against the VLAD, or why not.
QString currentPrimary(const QByteArray &vlad, const QByteArray &log, QByteArray &primary) {
  if (vlad.size() != kVladSize || vlad[0] != 0x01)
    return QStringLiteral("the VLAD is malformed");
  if (log.size() < 9 || !log.startsWith("TMPL") || log[4] != 0x01)
    return QStringLiteral("the log is malformed");
  const quint32 count = u32(log, 5);
  QList<QByteArray> entries;
  qsizetype at = 9;
  for (quint32 i = 0; i < count; ++i) {
    if (at + 4 > log.size())
      return QStringLiteral("the log is truncated");
    const quint32 length = u32(log, at);
    at += 4;
    // The check above keeps at within the log, so the subtraction cannot go negative. A huge count
    // ends as truncated, since each round needs four more bytes.
    if (length > quint32(log.size() - at))
      return QStringLiteral("the log is truncated");
    entries.append(log.mid(at, length));
    at += length;
  }
  if (count == 0 || at != log.size())
    return QStringLiteral("the log is malformed");
  const QByteArray label = QByteArray("tallowmark-plog-entry-v1") + '\0';
  for (qsizetype i = 0; i < entries.size(); ++i) {
    const QByteArray &e = entries[i];
    const bool genesis = i == 0;
    if (e.size() != (genesis ? kGenesisSize : kRotationSize) || !e.startsWith("TMPE") || e[4] != 0x01 ||
        e[5] != (genesis ? 0x00 : 0x01))
      return QStringLiteral("log entry %1 is malformed").arg(i);
    if (u64(e, 6) != quint64(i))
      return QStringLiteral("log entry %1 has the wrong sequence number").arg(i);
    const QByteArray prev = e.mid(14, 32);
    if (prev != (genesis ? QByteArray(32, '\0') : sha256(entries[i - 1])))
      return QStringLiteral("log entry %1 does not follow its predecessor").arg(i);
    if (genesis) {
      // The genesis entry supplies the key that verifies its own signature, so what ties that key
      // to the identity is the VLAD's hash over the whole entry, signature included.
      if (e.mid(46, 16) != vlad.mid(1, 16) || sha256(e) != vlad.mid(17, 32))
        return QStringLiteral("the genesis entry does not belong to the VLAD");
      primary = e.mid(62, 32);
    }
    // Entry 1 is verified with the genesis key and only then replaces it. Taking the new key first
    // would let a rotation vouch for itself.
    if (!ed25519Verify(primary, label + e.left(e.size() - 64), e.right(64)))
      return QStringLiteral("log entry %1 is not signed by the primary key before it").arg(i);
    if (!genesis)
      primary = e.mid(kHeaderSize, 32);
  }
  return {};
}

} // namespace

QString challengeProblem(const QString &vladHex, const QString &nonce, const QString &signature,
                         const QByteArray &publishedLog) {
  const QStringList parts = signature.split(u':');
  if (parts.size() != 3 || parts[0] != QLatin1String("tmsig1") || !isHex(parts[1]) || !isHex(parts[2]))
    return QStringLiteral("the signature text is malformed");
  if (!isHex(vladHex))
    return QStringLiteral("the VLAD is not hex");
  const QByteArray pub = QByteArray::fromHex(parts[1].toLatin1());
  const QByteArray sig = QByteArray::fromHex(parts[2].toLatin1());
  // The message carries the VLAD in lower case whatever case was passed in; the nonce goes in
  // unchanged.
  const QByteArray message = "tallowmark-challenge-v1\n" + vladHex.toLower().toUtf8() + "\n" + nonce.toUtf8();
  if (!ed25519Verify(pub, message, sig))
    return QStringLiteral("the signature does not verify");
  QByteArray primary;
  const QString logProblem = currentPrimary(QByteArray::fromHex(vladHex.toLatin1()), publishedLog, primary);
  if (!logProblem.isEmpty())
    return logProblem;
  if (primary != pub)
    return QStringLiteral("the signing key is not the identity's current primary key");
  return {};
}

} // namespace tallowmark::testsite
