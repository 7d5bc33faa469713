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

QByteArray fixture(const char *name) {
  QFile f(testpaths::path((std::string(TM_TEST_DATA "/backup/") + name).c_str()));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  return f.readAll();
}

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
  const std::map<QString, QString> files{{QStringLiteral("log/log.plog"), QStringLiteral("AAEC")},
                                         {QStringLiteral("fill/browsers.json"), QStringLiteral("e30=")}};
  const QList<QPair<QString, QByteArray>> keys{{QStringLiteral("primary"), QByteArray("\x01\x02\x03", 3)}};
  const std::string payload = backupformat::writePayload(
      kCreated, record(), files, keys, R"({"themeMode":"dark","messageTextScale":1.0})",
      R"({"contacts":[],"messages":[],"groups":[],"lastRead":{}})");
  EXPECT_EQ(QByteArray::fromStdString(payload), fixture("payload.json"));
  const std::string envelope = backupformat::writeEnvelope(kCreated, 600000, QByteArray(16, 's'),
                                                           QByteArray(12, 'n'), QByteArray("sealed bytes"));
  EXPECT_EQ(QByteArray::fromStdString(envelope), fixture("envelope.json"));
}

// A whole file: the payload above sealed under a fixed key and nonce.
TEST(BackupFormat, SealsIntoTodaysFile) {
  const QByteArray key(32, 'k'), nonce(12, 'n');
  const std::string file = backupformat::writeEnvelope(kCreated, 600000, QByteArray(16, 's'), nonce,
                                                       backupcrypto::seal(key, nonce, fixture("payload.json")));
  EXPECT_EQ(QByteArray::fromStdString(file), fixture("sealed.tmbackup"));
}

TEST(BackupFormat, ReadsTodaysBytes) {
  const QByteArray envelopeBytes = fixture("envelope.json");
  const backupformat::Envelope e = backupformat::readEnvelope(envelopeBytes);
  EXPECT_EQ(e.iterations, 600000);
  EXPECT_EQ(e.salt, QByteArray(16, 's'));
  EXPECT_EQ(e.nonce, QByteArray(12, 'n'));

  const QByteArray payloadBytes = fixture("payload.json");
  const backupformat::Payload p = backupformat::readPayload(
      payloadBytes, std::string_view(payloadBytes.constData(), static_cast<size_t>(payloadBytes.size())));
  EXPECT_EQ(p.id, record().id);
  EXPECT_EQ(p.record, record());
  ASSERT_EQ(p.files.size(), 2u);
  EXPECT_EQ(p.settings.dump(), R"({"themeMode":"dark","messageTextScale":1.0})");
}

} // namespace
