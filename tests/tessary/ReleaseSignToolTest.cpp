// The signing tool as a release manager runs it, and its signatures checked by openssl alone.
#include "BuildPaths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

struct ToolRun {
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
};

ToolRun run(const QString &program, const QStringList &args) {
  QProcess process;
  process.start(program, args);
  EXPECT_TRUE(process.waitForFinished(30000)) << program.toStdString();
  return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

ToolRun tool(const QStringList &args) {
  return run(testpaths::path(TESSARY_SIGN_TOOL), args);
}

void write(const QString &path, const QByteArray &bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

QByteArray read(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QByteArray kDescriptor = R"({
  "schemaVersion": 3, "packageId": "org.tallowmark.desktop", "appName": "tallowmark",
  "version": "1.4.0", "buildNumber": 40, "platform": "linux",
  "artifact": {"kind": "zip", "url": "https://updates.example.org/tallowmark-1.4.0.zip"},
  "install": {"strategy": "wholeBundleReplace"},
  "generatedAt": "2031-01-01T00:00:00Z"
})";

class SignTool : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    const ToolRun keygen = tool({"keygen", "--out", path("release.key")});
    ASSERT_EQ(keygen.exitCode, 0) << keygen.err.toStdString();
    for (const QByteArray &line : keygen.out.split('\n')) {
      if (line.startsWith("key id: "))
        m_keyId = QString::fromLatin1(line.mid(8));
      if (line.startsWith("public key: "))
        m_publicKey = QString::fromLatin1(line.mid(12));
    }
    write(path("release.in.json"), kDescriptor);
    write(path("artifact.zip"), QByteArray(1000, 'z'));
  }
  QString path(const QString &name) const { return m_dir.filePath(name); }
  QString keys() const { return m_keyId + "=" + m_publicKey; }

  QTemporaryDir m_dir;
  QString m_keyId;
  QString m_publicKey;
};

} // namespace

TEST_F(SignTool, KeygenWritesAPrivateKeyOnce) {
  EXPECT_TRUE(m_keyId.startsWith("release-"));
  EXPECT_EQ(m_keyId.size(), 8 + 24);
  EXPECT_EQ(m_publicKey.size(), 44);
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(path("release.key")).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(read(path("release.key")).startsWith("-----BEGIN PRIVATE KEY-----"));
  const QByteArray before = read(path("release.key"));
  EXPECT_EQ(tool({"keygen", "--out", path("release.key")}).exitCode, 2);
  EXPECT_EQ(read(path("release.key")), before);
}

TEST_F(SignTool, SignVerifyAndOneChangedByte) {
  const ToolRun sign = tool({"sign-descriptor", "--key", path("release.key"), "--in", path("release.in.json"),
                             "--artifact", path("artifact.zip"), "--out", path("release.json")});
  ASSERT_EQ(sign.exitCode, 0) << sign.err.toStdString();
  const QByteArray signedText = read(path("release.json"));
  EXPECT_TRUE(signedText.contains(R"("length":1000)"));
  EXPECT_TRUE(signedText.contains(R"("channel":"stable")"));
  EXPECT_FALSE(signedText.endsWith('\n'));
  EXPECT_EQ(tool({"verify", "--keys", keys(), "descriptor", path("release.json")}).exitCode, 0);

  QByteArray changed = signedText;
  changed.replace("\"1.4.0\"", "\"1.4.1\"");
  write(path("changed.json"), changed);
  const ToolRun verify = tool({"verify", "--keys", keys(), "descriptor", path("changed.json")});
  EXPECT_EQ(verify.exitCode, 1);
  EXPECT_EQ(verify.err.trimmed(), "release.json signature verification failed.");

  // The feed, signed and verified the same way.
  write(path("feed.in.json"), R"({"schemaVersion":3,"appName":"Tallowmark","items":[
    {"version":"1.4.0","buildNumber":40,"platform":"linux","release":"https://u/1.4.0/release.json"}]})");
  ASSERT_EQ(tool({"sign-feed", "--key", path("release.key"), "--in", path("feed.in.json"), "--out",
                  path("app-archive.json")})
                .exitCode,
            0);
  EXPECT_EQ(tool({"verify", "--keys", keys(), "feed", path("app-archive.json")}).exitCode, 0);
  EXPECT_EQ(tool({"verify", "--keys", "other=" + m_publicKey, "feed", path("app-archive.json")}).exitCode, 1);
}

TEST_F(SignTool, OpensslVerifiesThePrintedBytes) {
  ASSERT_EQ(tool({"sign-descriptor", "--key", path("release.key"), "--in", path("release.in.json"),
                  "--artifact", path("artifact.zip"), "--out", path("release.json")})
                .exitCode,
            0);
  const ToolRun bytes = tool({"print-signed-bytes", "descriptor", path("release.json")});
  ASSERT_EQ(bytes.exitCode, 0);
  EXPECT_FALSE(bytes.out.endsWith('\n'));
  EXPECT_TRUE(bytes.out.contains(R"("value":"")"));
  write(path("signed.bin"), bytes.out);
  const QByteArray text = read(path("release.json"));
  const qsizetype at = text.indexOf("\"value\":\"") + 9;
  write(path("signature.bin"), QByteArray::fromBase64(text.mid(at, text.indexOf('"', at) - at)));
  ASSERT_EQ(run("openssl", {"pkey", "-in", path("release.key"), "-pubout", "-out", path("pub.pem")}).exitCode,
            0);
  const ToolRun check = run("openssl", {"pkeyutl", "-verify", "-pubin", "-inkey", path("pub.pem"), "-rawin",
                                        "-in", path("signed.bin"), "-sigfile", path("signature.bin")});
  EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
  // And a changed byte is refused by openssl too.
  QByteArray other = bytes.out;
  other[10] = other[10] == 'a' ? 'b' : 'a';
  write(path("other.bin"), other);
  EXPECT_NE(run("openssl", {"pkeyutl", "-verify", "-pubin", "-inkey", path("pub.pem"), "-rawin", "-in",
                            path("other.bin"), "-sigfile", path("signature.bin")})
                .exitCode,
            0);
}

TEST_F(SignTool, Refusals) {
  const QString key = path("release.key");
  ::chmod(QFile::encodeName(key).constData(), 0644);
  const ToolRun open = tool({"sign-descriptor", "--key", key, "--in", path("release.in.json"), "--artifact",
                             path("artifact.zip"), "--out", path("release.json")});
  EXPECT_EQ(open.exitCode, 2);
  EXPECT_TRUE(open.err.contains("group or others")) << open.err.toStdString();
  EXPECT_FALSE(QFile::exists(path("release.json")));
  ::chmod(QFile::encodeName(key).constData(), 0600);

  QByteArray zoneless = kDescriptor;
  zoneless.replace("2031-01-01T00:00:00Z", "2031-01-01T00:00:00");
  write(path("zoneless.json"), zoneless);
  const ToolRun zone = tool({"sign-descriptor", "--key", key, "--in", path("zoneless.json"), "--artifact",
                             path("artifact.zip"), "--out", path("release.json")});
  EXPECT_EQ(zone.exitCode, 2);
  EXPECT_TRUE(zone.err.contains("time zone")) << zone.err.toStdString();

  // Without --artifact the descriptor lacks its digest: the library's rule text.
  const ToolRun invalid =
      tool({"sign-descriptor", "--key", key, "--in", path("release.in.json"), "--out", path("release.json")});
  EXPECT_EQ(invalid.exitCode, 2);
  EXPECT_EQ(invalid.err.trimmed(), "release.json artifact.sha256 must be 64 lowercase hex characters.");

  EXPECT_EQ(tool({}).exitCode, 2);
  EXPECT_EQ(tool({"frobnicate"}).exitCode, 2);
  EXPECT_EQ(tool({"verify", "--keys", "k=short", "feed", path("release.in.json")}).exitCode, 2);
  EXPECT_EQ(tool({"print-signed-bytes", "poster", path("release.in.json")}).exitCode, 2);
}
