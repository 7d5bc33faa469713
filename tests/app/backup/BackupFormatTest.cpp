// The backup file's two texts against the bytes this program has always written, and read back.
#include "backup/BackupCrypto.h"
#include "backup/BackupFormat.h"

#include "BuildPaths.h"

#include <QFile>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using namespace tallowmark;

namespace {

// A fixture that does not open is recorded as a failure but does not stop the test, since gtest's
// ASSERT macros need a void function. The empty bytes returned then fail the comparison as well.
QByteArray fixture(const char *name) {
  QFile f(testpaths::path((std::string(TM_TEST_DATA "/backup/") + name).c_str()));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  return f.readAll();
}

// The quotes and the ü in the nickname make the payload text need JSON escaping and non-ASCII
// text. The fixture payload.json holds this same record, so a change here needs that file changed
// too.
IdentityRecord record() {
  IdentityRecord r;
  r.id = QStringLiteral("0b1c2d3e-4f50-4a6b-8c7d-8e9fa0b1c2d3");
  r.nickname = QStringLiteral("Ana \"Work\" Müller");
  r.vlad = QStringLiteral("vlad-text");
  r.vladHex = QStringLiteral("a1b2c3");
  r.peerId = QStringLiteral("12D3KooWpeer");
  r.createdAt = QStringLiteral("2026-12-16T09:00:00.000Z");
  r.bootstrap = QStringLiteral("/ip4/127.0.0.1/udp/1984/quic-v1");
  return r;
}

const QString kCreated = QStringLiteral("2026-12-17T08:00:00.000Z");

TEST(BackupFormat, WritesTodaysBytes) {
  // A std::map iterates in key order, so fill/browsers.json comes before log/log.plog although it
  // is listed second here.
  const std::map<QString, QString> files{{QStringLiteral("log/log.plog"), QStringLiteral("AAEC")},
                                         {QStringLiteral("fill/browsers.json"), QStringLiteral("e30=")}};
  const QList<QPair<QString, QByteArray>> keys{{QStringLiteral("primary"), QByteArray("\x01\x02\x03", 3)}};
  const std::string payload = backupformat::writePayload(
      kCreated, record(), files, keys, R"({"themeMode":"dark","messageTextScale":1.0})",
      R"({"contacts":[],"messages":[],"groups":[],"lastRead":{}})");
  EXPECT_EQ(QByteArray::fromStdString(payload), fixture("payload.json"));
  // The last argument is plain text, not sealed: this checks the layout of the envelope alone, and
  // envelope.json cannot be opened as a backup.
  const std::string envelope = backupformat::writeEnvelope(kCreated, 600000, QByteArray(16, 's'),
                                                           QByteArray(12, 'n'), QByteArray("sealed bytes"));
  EXPECT_EQ(QByteArray::fromStdString(envelope), fixture("envelope.json"));
}

// The view borrows the array's bytes, so the array must outlive it. That is why the tests keep a
// fixture in a named variable before viewing it.
std::string_view viewOf(const QByteArray &bytes) {
  return std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// AES-256 takes a 32-byte key and GCM commonly a 12-byte nonce. With both fixed, sealing gives the
// same bytes each time, which is what makes a stored file comparable.
const QByteArray kKey(32, 'k'), kNonce(12, 'n');

// A whole file: the payload above sealed under a fixed key and nonce, at once or handed over
// in pieces and sealed block by block, whatever the blocks (base64 carries bytes across them,
// the last holds the tag).
TEST(BackupFormat, SealsIntoTodaysFile) {
  const QByteArray payload = fixture("payload.json");
  const QByteArray expected = fixture("sealed.tmbackup");
  const std::string file = backupformat::writeEnvelope(kCreated, 600000, QByteArray(16, 's'), kNonce,
                                                       backupcrypto::seal(kKey, kNonce, payload));
  EXPECT_EQ(QByteArray::fromStdString(file), expected);

  const std::string_view text = viewOf(payload);
  // Pieces of 100 bytes, one byte, none, and the rest: joined they are the payload, and the empty
  // one must add nothing.
  const std::vector<std::string_view> pieces{text.substr(0, 100), text.substr(100, 1), text.substr(101, 0),
                                             text.substr(101)};
  // Blocks of 3 and 9 bytes end inside AES's 16-byte block, while 48 is exactly three of them. The
  // size may change how the output is cut, never the output.
  for (const size_t block : {3, 9, 48, 600, 0}) {
    SCOPED_TRACE(block);
    std::string streamed;
    int writes = 0;
    backupformat::writeSealed(
        [&](std::string_view piece) {
          streamed += piece;
          ++writes;
        },
        kCreated, 600000, QByteArray(16, 's'), kNonce, kKey, pieces, block);
    EXPECT_EQ(QByteArray::fromStdString(streamed), expected);
    if (block == 3) {
      EXPECT_GT(writes, 100); // handed on as it is made, not held until the end
    }
  }
}

TEST(BackupFormat, ReadsTodaysBytes) {
  const QByteArray envelopeBytes = fixture("envelope.json");
  const backupformat::Envelope e = backupformat::readEnvelope(viewOf(envelopeBytes));
  EXPECT_EQ(e.iterations, 600000);
  EXPECT_EQ(e.salt, QByteArray(16, 's'));
  EXPECT_EQ(e.nonce, QByteArray(12, 'n'));

  const QByteArray payloadBytes = fixture("payload.json");
  const backupformat::Payload p = backupformat::readPayload(
      payloadBytes, std::string_view(payloadBytes.constData(), static_cast<size_t>(payloadBytes.size())));
  EXPECT_EQ(p.id, record().id);
  EXPECT_EQ(p.record, record());
  ASSERT_EQ(p.files.size(), 2u);
  // Comparing the dumped text shows that key order survives the reading and that 1.0 does not
  // become 1.
  EXPECT_EQ(p.settings.dump(), R"({"themeMode":"dark","messageTextScale":1.0})");

  QByteArray file = fixture("sealed.tmbackup");
  // Detached before a view is taken: non-const access to a shared QByteArray copies it, and a view
  // taken earlier would still point into the old buffer.
  file.detach();
  const backupformat::Envelope sealed = backupformat::readEnvelope(viewOf(file));
  const std::optional<std::span<char>> bytes = backupformat::decodeCiphertext(file, sealed.ciphertext);
  ASSERT_TRUE(bytes);
  // The spans own no memory, so file has to stay alive until the plaintext has been compared.
  const std::optional<std::span<char>> plain = backupcrypto::openInPlace(kKey, kNonce, *bytes);
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string_view(plain->data(), plain->size()), viewOf(payloadBytes));
}

// The salt and count a file's first bytes give, for a derivation started before the file is
// read whole; anything but both of them ahead of the ciphertext leaves it to the whole read.
TEST(BackupFormat, DerivationFromTheEnvelopesFirstBytes) {
  const QByteArray file = fixture("sealed.tmbackup");
  const std::string_view whole = viewOf(file);
  const backupformat::Derivation sealed{QByteArray(16, 's'), 600000};
  struct Case {
    const char *name;
    std::string head;
    std::optional<backupformat::Derivation> derivation;
  };
  // The cuts are counted from the opening quote of the name. "ciphertext" with its quotes, the
  // colon and the next quote take 14 characters, so 20 leaves 6 of the base64; for the salt 8 are
  // taken, so 12 leaves 4, too few for the whole salt.
  const std::vector<Case> cases = {
      {"the whole file", std::string(whole), sealed},
      {"cut inside the ciphertext", std::string(whole.substr(0, whole.find("\"ciphertext\"") + 20)), sealed},
      {"cut inside the salt", std::string(whole.substr(0, whole.find("\"salt\"") + 12)), std::nullopt},
      {"no count: the default", R"({"salt":"c3Nzc3Nzc3Nzc3Nzc3Nzcw==","ciphertext":")",
       backupformat::Derivation{QByteArray(16, 's'), 150000}},
      {"the salt after the ciphertext",
       R"({"iterations":600000,"ciphertext":"","salt":"c3Nzc3Nzc3Nzc3Nzc3Nzcw=="})", std::nullopt},
      {"a count out of range", R"({"salt":"c3Nzc3Nzc3Nzc3Nzc3Nzcw==","iterations":5,"ciphertext":")",
       std::nullopt},
      {"not an object", "[1]", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(backupformat::leadingDerivation(c.head), c.derivation);
  }
}

} // namespace
