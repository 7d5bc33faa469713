// tessary-sign: makes the release key and signs the feed and release descriptors. It signs only
// the library's re-serialised form of a document, never the raw file, so what it signs is what
// the application verifies.
#include "ReleaseSigner.h"

#include "core/CanonicalJson.h"
#include "core/Errors.h"
#include "core/Instant.h"
#include "core/Json.h"
#include "core/JsonFields.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

using namespace tessary;

namespace {

// Code 1 is kept for a missing or wrong signature in verify; usage, file and parse errors all end
// with 2, so a script can tell them apart.
constexpr int kExitVerifyFailed = 1;
constexpr int kExitUsage = 2;
// 64 MiB, or 67108864 bytes; a file of exactly that size still passes.
constexpr qint64 kMaxDocumentBytes = 64 * 1024 * 1024;

// Not derived from std::exception, so a handler for library errors, such as the one in readKey,
// lets it through to main with its code intact.
struct Failure {
  int code;
  QString message;
};

// noreturn lets functions such as isFeed and readKey end in a call to this without a return value.
[[noreturn]] void fail(int code, const QString &message) {
  throw Failure{code, message};
}

const char *const kUsage =
    "usage:\n"
    "  tessary-sign keygen --out KEY\n"
    "  tessary-sign sign-descriptor --key KEY --in release.json [--artifact FILE] --out FILE\n"
    "  tessary-sign sign-feed --key KEY --in app-archive.json --out FILE\n"
    "  tessary-sign print-signed-bytes feed|descriptor FILE\n"
    "  tessary-sign verify --keys ID=BASE64 [--keys ID=BASE64 ...] feed|descriptor FILE\n";

struct Arguments {
  QString command;
  QStringList positional;
  // Names are kept without their dashes. A multimap, because --keys may be repeated.
  QMultiMap<QString, QString> options;

  // Fails on a missing option and on a repeated one, so a second --key or --out is never silently
  // preferred.
  QString option(const QString &name) const {
    const QStringList values = options.values(name);
    if (values.size() != 1)
      fail(kExitUsage, QStringLiteral("--%1 must be given once").arg(name));
    return values.first();
  }
  // Only absence gives nullopt; an option given twice still fails through option.
  std::optional<QString> optional(const QString &name) const {
    if (!options.contains(name))
      return std::nullopt;
    return option(name);
  }
};

// Element 0 is the program and 1 the command. An option takes the next argument as its value
// whatever it looks like: "--key --in x" stores "--in" under key and leaves x positional, which
// allowOnly then rejects for the signing commands. Names are not checked here, since they depend
// on the command.
Arguments parseArguments(const QStringList &args) {
  if (args.size() < 2)
    fail(kExitUsage, QString::fromLatin1(kUsage).trimmed());
  Arguments parsed;
  parsed.command = args.at(1);
  for (qsizetype i = 2; i < args.size(); ++i) {
    const QString &arg = args.at(i);
    if (arg.startsWith(QLatin1String("--"))) {
      if (i + 1 >= args.size())
        fail(kExitUsage, QStringLiteral("%1 needs a value").arg(arg));
      parsed.options.insert(arg.mid(2), args.at(++i));
    } else {
      parsed.positional.append(arg);
    }
  }
  return parsed;
}

// Commands call this before they touch a file, so a mistyped option stops them without side
// effects.
void allowOnly(const Arguments &args, const QStringList &names, qsizetype positional) {
  for (const QString &key : args.options.uniqueKeys())
    if (!names.contains(key))
      fail(kExitUsage, QStringLiteral("unknown option --%1").arg(key));
  if (args.positional.size() != positional)
    fail(kExitUsage, QString::fromLatin1(kUsage).trimmed());
}

QByteArray readFile(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    fail(kExitUsage, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
  // Checked before readAll, so an oversized file is not loaded into memory.
  if (file.size() > kMaxDocumentBytes)
    fail(kExitUsage, QStringLiteral("%1 is too large").arg(path));
  return file.readAll();
}

// QSaveFile writes to a temporary file and puts it in place on commit, so a failed or short write
// leaves an existing file at the path as it was.
void writeFile(const QString &path, const QByteArray &bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    fail(kExitUsage, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

releasesign::SigningKey readKey(const QString &path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0)
    fail(kExitUsage, QStringLiteral("cannot read %1").arg(path));
  // The mask covers the permission bits of group and others: mode 0600 gives 0 and passes, 0640
  // gives 040 and is refused. Since stat follows symbolic links, the mode tested is that of the
  // target.
  if (info.st_mode & 077)
    fail(kExitUsage, QStringLiteral("refusing %1: group or others may access it (chmod 600 it)").arg(path));
  // Adds the path to errors about the key itself. A Failure from readFile already names the path
  // and passes by this handler.
  try {
    return releasesign::SigningKey::fromPem(readFile(path));
  } catch (const std::runtime_error &error) {
    fail(kExitUsage, QStringLiteral("%1: %2").arg(path, QString::fromUtf8(error.what())));
  }
}

JsonValue readDocument(const QString &path) {
  return parseJson(readFile(path));
}

// A date-time without a zone would be read as UTC by the application; a publisher who meant
// local time would sign a different instant than intended, so the tool asks for a zone.
void requireZone(const JsonValue *value, const QString &field) {
  // A missing or non-string value passes here, as this checks nothing but the zone.
  if (value && value->isString() && !parseIsoInstant(value->toString()).hasZone)
    fail(kExitUsage, QStringLiteral("%1 has no time zone; write Z or an offset").arg(field));
}

int keygen(const Arguments &args) {
  allowOnly(args, {QStringLiteral("out")}, 0);
  const QString out = args.option(QStringLiteral("out"));
  const releasesign::SigningKey key = releasesign::SigningKey::generate();
  const QByteArray pem = key.privateKeyPem();
  // O_EXCL refuses a path that exists, so an earlier key cannot be overwritten. The mode applies
  // from creation, so the key is at no moment readable by others, and the file later passes the
  // check in readKey.
  const int fd =
      ::open(QFile::encodeName(out).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    fail(kExitUsage,
         QStringLiteral("cannot create %1: %2").arg(out, QString::fromLocal8Bit(std::strerror(errno))));
  // A short write counts as failure, and fsync must succeed before the public half is printed, so
  // nobody configures a build for a key that never reached the disk.
  const bool written = ::write(fd, pem.constData(), pem.size()) == pem.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!written)
    fail(kExitUsage, QStringLiteral("cannot write %1").arg(out));
  // Only public values are printed. The id and Base64 key can also be joined as ID=BASE64 for
  // verify.
  std::printf("key id: %s\npublic key: %s\nCMake settings:\n"
              "  -DTESSARY_RELEASE_KEY_ID=%s -DTESSARY_RELEASE_PUBLIC_KEY=%s\n",
              qPrintable(key.keyId()), qPrintable(key.publicKeyBase64()), qPrintable(key.keyId()),
              qPrintable(key.publicKeyBase64()));
  return 0;
}

void fillArtifact(JsonValue &document, const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    fail(kExitUsage, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
  // The hash reads the file as a stream, so kMaxDocumentBytes does not apply to artifacts.
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file))
    fail(kExitUsage, QStringLiteral("cannot read %1").arg(path));
  // Other fields of an existing artifact object are kept, while length and sha256 are overwritten
  // with measured values. An artifact that is not an object is replaced whole.
  JsonValue artifact = JsonValue::emptyObject();
  if (const JsonValue *existing = document.find(u"artifact"); existing && existing->isObject())
    artifact = *existing;
  artifact.set(QStringLiteral("length"), static_cast<std::int64_t>(file.size()));
  artifact.set(QStringLiteral("sha256"), QString::fromLatin1(hash.result().toHex()));
  document.set(QStringLiteral("artifact"), artifact);
}

int signDescriptorCommand(const Arguments &args) {
  allowOnly(args,
            {QStringLiteral("key"), QStringLiteral("in"), QStringLiteral("artifact"), QStringLiteral("out")},
            0);
  const releasesign::SigningKey key = readKey(args.option(QStringLiteral("key")));
  JsonValue document = readDocument(args.option(QStringLiteral("in")));
  json::requireObject(document, QStringLiteral("release.json"));
  requireZone(document.find(u"generatedAt"), QStringLiteral("generatedAt"));
  // Must come before fromJson, so that the descriptor being signed already carries the measured
  // length and digest.
  if (const auto artifact = args.optional(QStringLiteral("artifact")))
    fillArtifact(document, *artifact);
  const ReleaseDescriptor signedDescriptor =
      releasesign::signDescriptor(ReleaseDescriptor::fromJson(document), key);
  // Writing comes last, so an error while reading, checking or signing leaves the output file
  // untouched.
  writeFile(args.option(QStringLiteral("out")), releasesign::documentBytes(signedDescriptor));
  return 0;
}

int signFeedCommand(const Arguments &args) {
  allowOnly(args, {QStringLiteral("key"), QStringLiteral("in"), QStringLiteral("out")}, 0);
  const releasesign::SigningKey key = readKey(args.option(QStringLiteral("key")));
  const JsonValue document = readDocument(args.option(QStringLiteral("in")));
  json::requireObject(document, QStringLiteral("app-archive.json"));
  // The zone check runs on the raw JSON, before the document becomes a ReleaseIndex. A policy that
  // is absent or not an object is passed over.
  if (const JsonValue *policy = document.find(u"supportPolicy"); policy && policy->isObject())
    requireZone(policy->find(u"enforcedAfter"), QStringLiteral("supportPolicy.enforcedAfter"));
  ReleaseIndex index = ReleaseIndex::fromJson(document);
  // Every item's version must be one the client can compare.
  for (const ReleaseIndexItem &item : index.items)
    item.versionInfo();
  writeFile(args.option(QStringLiteral("out")),
            releasesign::documentBytes(releasesign::signIndex(std::move(index), key)));
  return 0;
}

bool isFeed(const QString &kind) {
  if (kind == QLatin1String("feed"))
    return true;
  if (kind == QLatin1String("descriptor"))
    return false;
  fail(kExitUsage, QStringLiteral("the document kind must be feed or descriptor"));
}

int printSignedBytes(const Arguments &args) {
  allowOnly(args, {}, 2);
  const bool feed = isFeed(args.positional.at(0));
  const JsonValue document = readDocument(args.positional.at(1));
  const QByteArray bytes = feed ? ReleaseIndex::fromJson(document).canonicalSignatureBytes()
                                : ReleaseDescriptor::fromJson(document).canonicalSignatureBytes();
  // Written raw and without a trailing newline, since one more byte would no longer match what is
  // signed.
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  return 0;
}

int verifyCommand(const Arguments &args) {
  allowOnly(args, {QStringLiteral("keys")}, 2);
  ReleasePublicKeyTable table;
  for (const QString &entry : args.options.values(QStringLiteral("keys"))) {
    // Splits at the first equals sign because Base64 padding may hold more: "k1=AAA=" gives the id
    // "k1" and the key "AAA=".
    const qsizetype equals = entry.indexOf(QLatin1Char('='));
    if (equals < 0)
      fail(kExitUsage, QStringLiteral("--keys takes ID=BASE64"));
    table.append({entry.left(equals), entry.mid(equals + 1)});
  }
  // QMultiMap hands values back newest first.
  std::reverse(table.begin(), table.end());
  const NormalizedReleaseKeys keys = normalizeReleasePublicKeys(table);
  const bool feed = isFeed(args.positional.at(0));
  const JsonValue document = readDocument(args.positional.at(1));
  if (feed) {
    if (!Ed25519ReleaseIndexSignatureVerifier(keys).verify(ReleaseIndex::fromJson(document)))
      fail(kExitVerifyFailed, QStringLiteral("app-archive.json signature verification failed."));
  } else {
    const ReleaseDescriptor descriptor = ReleaseDescriptor::fromJson(document);
    // A descriptor with no signature or a blank one gets its own message, but the same exit code
    // as one that does not verify.
    if (!descriptor.signature || descriptor.signature->value.trimmed().isEmpty())
      fail(kExitVerifyFailed, QStringLiteral("release.json signature is required in production mode."));
    if (!Ed25519ReleaseSignatureVerifier(keys).verify(descriptor))
      fail(kExitVerifyFailed, QStringLiteral("release.json signature verification failed."));
  }
  std::printf("verified\n");
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  try {
    // Parsing happens inside the try, so its usage errors are reported like those of the commands.
    const Arguments args = parseArguments(app.arguments());
    if (args.command == QLatin1String("keygen"))
      return keygen(args);
    if (args.command == QLatin1String("sign-descriptor"))
      return signDescriptorCommand(args);
    if (args.command == QLatin1String("sign-feed"))
      return signFeedCommand(args);
    if (args.command == QLatin1String("print-signed-bytes"))
      return printSignedBytes(args);
    if (args.command == QLatin1String("verify"))
      return verifyCommand(args);
    fail(kExitUsage, QString::fromLatin1(kUsage).trimmed());
  } catch (const Failure &failure) {
    std::fprintf(stderr, "%s\n", qPrintable(failure.message));
    return failure.code;
  } catch (const TessaryError &error) {
    std::fprintf(stderr, "%s\n", qPrintable(error.message()));
    return kExitUsage;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "%s\n", error.what());
    return kExitUsage;
  }
}
