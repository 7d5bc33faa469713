/*
 * Answers an updater's method calls: it reports the version, prepares a staged install, and
 * reports on, settles or clears away earlier install transactions. `handle` checks the call and
 * passes the file work in `steps` to a worker with a copy of the configuration. installUpdate
 * verifies the stage, copies it beside the install folder, writes the journal and starts the
 * helper, which swaps the folders only after the program has quit. Later calls judge a transaction
 * by its journal, by the lock the helper holds and, in recovery, by the version found in the
 * install folder.
 */
#include "TessaryPlugin.h"

#include "InstallJournal.h"

#include "platform/MethodChannel.h"

#include "core/CanonicalJson.h"
#include "core/DesktopVersion.h"
#include "core/Errors.h"
#include "core/InstallLayout.h"
#include "core/StageProvenance.h"
#include "core/Worker.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The helper inherits this environment and builds that of the relaunched program from it.
extern char **environ;

namespace tessary::native {

namespace {

// Fills a digest field when a reply has no digest to give, so the field keeps the length of a
// SHA-256 in hex.
const QString kZeroDigest(64, QLatin1Char('0'));

// Never returns, so code after a failed check can rely on the check. Inside a catch block it
// replaces the caught error with one that carries a code for the caller.
[[noreturn]] void refuse(const char *code, const QString &message) {
  throw platform::PlatformException(QString::fromLatin1(code), message);
}

// System calls and the journal get paths as these bytes; recovery turns them back with
// QFile::decodeName.
QByteArray encoded(const QString &path) {
  return QFile::encodeName(path);
}

// With FTW_DEPTH a folder arrives as FTW_DP after its contents, when rmdir can succeed. A non-zero
// result ends the walk.
int removeEntry(const char *path, const struct stat *, int type, struct FTW *) {
  return type == FTW_DP ? ::rmdir(path) : ::unlink(path);
}

// lstat and FTW_PHYS look at a link itself, so a link is removed and its target stays. A missing
// path is no error, and failures are not reported to the caller.
void removeTree(const QString &path) {
  struct stat info {};
  if (::lstat(encoded(path).constData(), &info) != 0)
    return;
  if (S_ISDIR(info.st_mode))
    ::nftw(encoded(path).constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  else
    ::unlink(encoded(path).constData());
}

// A link to a folder is turned down, because lstat describes the link. Both write and search
// permission are needed to create and rename entries inside.
bool ownedWritableDirectory(const QString &path) {
  struct stat info {};
  return ::lstat(encoded(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::geteuid() && ::access(encoded(path).constData(), W_OK | X_OK) == 0;
}

// Copies one regular file and makes its contents durable. A failure may leave a partial target
// behind; installUpdate removes the whole incoming tree in that case.
void copyFile(const QString &from, const QString &to, mode_t mode) {
  const int in = ::open(encoded(from).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0)
    throw tessary::FileSystemError(QStringLiteral("Cannot read the staged file."), from);
  // O_EXCL makes an existing target an error instead of overwriting it, and 0600 keeps the file
  // private until its final mode is set.
  const int out = ::open(encoded(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    throw tessary::FileSystemError(QStringLiteral("Cannot create the incoming file."), to);
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0)
      break;
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      ok = false;
      break;
    }
    // write may take only part of the buffer; the rest must go out before the next read overwrites
    // it.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, std::size_t(n - done));
      if (w < 0 && errno == EINTR)
        continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    // The break after a failed write left only the inner loop.
    if (!ok)
      break;
  }
  // The mode is set last and through the descriptor, so the umask plays no part. The mask drops
  // the set-user-ID, set-group-ID and sticky bits: 04755 becomes 0755.
  ok = ok && ::fchmod(out, mode & 0777) == 0 && ::fsync(out) == 0;
  ::close(in);
  ::close(out);
  if (!ok)
    throw tessary::FileSystemError(QStringLiteral("Cannot write the incoming file."), to);
}

// fsync of a file does not cover its name in the folder, so the folder needs a sync of its own.
void syncDirectory(const QString &path) {
  const int fd = ::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    if (fd >= 0)
      ::close(fd);
    throw tessary::FileSystemError(QStringLiteral("Cannot sync the incoming folder."), path);
  }
  ::close(fd);
}

// Copies the tree below `from` into the existing folder `to`, never following a link.
void copyTree(const QString &from, const QString &to) {
  DIR *dir = ::opendir(encoded(from).constData());
  if (!dir)
    throw tessary::FileSystemError(QStringLiteral("Cannot read the staged folder."), from);
  // All names are read before any entry is copied, so the folder is closed again before the
  // recursion and a deep tree does not hold one open descriptor per level.
  QStringList names;
  while (dirent *entry = ::readdir(dir)) {
    const QString name = QFile::decodeName(entry->d_name);
    if (name != QLatin1String(".") && name != QLatin1String(".."))
      names << name;
  }
  ::closedir(dir);
  for (const QString &name : names) {
    const QString source = from + QLatin1Char('/') + name;
    const QString target = to + QLatin1Char('/') + name;
    struct stat info {};
    if (::lstat(encoded(source).constData(), &info) != 0)
      throw tessary::FileSystemError(QStringLiteral("Cannot read the staged entry."), source);
    if (S_ISDIR(info.st_mode)) {
      // Starts as 0700 so that it can be filled even if the staged folder is read-only; the staged
      // mode is applied once the recursion is done.
      if (::mkdir(encoded(target).constData(), 0700) != 0)
        throw tessary::FileSystemError(QStringLiteral("Cannot create the incoming folder."), target);
      copyTree(source, target);
      ::chmod(encoded(target).constData(), info.st_mode & 0777);
    } else if (S_ISREG(info.st_mode)) {
      copyFile(source, target, info.st_mode);
    } else if (S_ISLNK(info.st_mode)) {
      // The link is copied as text, without a look at its target. readlink cuts a long text
      // silently, so a result that fills all 4096 bytes is refused as possibly cut. It adds no
      // terminator either; left(n) supplies one.
      QByteArray link(4096, Qt::Uninitialized);
      const ssize_t n = ::readlink(encoded(source).constData(), link.data(), std::size_t(link.size()));
      if (n < 0 || n >= link.size() || ::symlink(link.left(n).constData(), encoded(target).constData()) != 0)
        throw tessary::FileSystemError(QStringLiteral("Cannot copy the staged link."), source);
    } else {
      // Pipes, sockets and devices end the copy.
      throw tessary::FileSystemError(QStringLiteral("Unsupported staged filesystem entry."), source);
    }
  }
  // Comes after the loop, so that the sync covers every name just created in this folder.
  syncDirectory(to);
}

// The stage's own inventory of the application folder, relative to that folder.
QList<tessary::StagedUpdateProvenanceEntry>
expectedInventory(const tessary::StagedUpdateProvenance &provenance, const QString &appFolder) {
  QList<tessary::StagedUpdateProvenanceEntry> entries;
  // The slash matters: for the folder "app", "app/bin/x" becomes "bin/x", while "app2/x" and "app"
  // itself are left out.
  const QString prefix = appFolder + QLatin1Char('/');
  // Each entry is taken by value because its path is rewritten; the order of the seal is kept, as
  // the later list comparison depends on it.
  for (tessary::StagedUpdateProvenanceEntry entry : provenance.entries) {
    if (!entry.path.startsWith(prefix))
      continue;
    entry.path = entry.path.mid(prefix.size());
    entries << entry;
  }
  return entries;
}

// The parent of the install folder: "/opt/x/app" gives "/opt/x". The incoming and previous trees
// are placed here as siblings of the install folder, where a rename can move them.
QString prefixOf(const TessaryPluginConfig &config) {
  return QFileInfo(config.installDirectory).absolutePath();
}

// The default lies inside the install folder, so the helper that runs belongs to the installed
// version and not to the stage.
QString helperPathOf(const TessaryPluginConfig &config) {
  return config.helperPath.isEmpty()
             ? config.installDirectory + QStringLiteral("/libexec/tallowmark/tessary-install-helper")
             : config.helperPath;
}

QString journalOf(const TessaryPluginConfig &config, const QString &transactionId) {
  return QString::fromStdString(
      journalPath(encoded(config.appDataDirectory).toStdString(), transactionId.toStdString()));
}

// A missing build number is passed on as missing, not as zero.
tessary::DesktopVersionInfo versionOf(const tessary::InstallInfo &info) {
  return tessary::DesktopVersionInfo::fromParts(
      info.buildNumber ? std::optional<QString>(QString::number(*info.buildNumber)) : std::nullopt,
      info.version);
}

// Starts the helper in its own session, detached from this process, from the very file that
// was hashed. False with `error` set when it could not be started.
bool spawnHelper(int helperFd, std::vector<std::string> arguments, int lockFd, int pidFd, QString &error) {
  // Built before the fork, because the child of a program with several threads may only make
  // async-signal-safe calls, and allocating memory is not one. The pointers lead into `arguments`,
  // which must outlive them.
  std::vector<char *> argv;
  for (std::string &a : arguments)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  int report[2];
  // Both ends close on exec. A started helper therefore leaves the pipe empty and the read below
  // gives 0, while a failed exec sends its errno through it.
  if (::pipe2(report, O_CLOEXEC) != 0) {
    error = QString::fromUtf8(std::strerror(errno));
    return false;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    // The first child exits at once and is reaped below, so the helper is adopted elsewhere and
    // never becomes a zombie of this program. Not being the session's leader, it cannot gain a
    // controlling terminal by opening one.
    const pid_t grandchild = ::fork();
    if (grandchild != 0)
      ::_exit(grandchild < 0 ? 1 : 0);
    // The helper must not share this program's standard input. The fcntl calls after it lift
    // close-on-exec in this process alone, for the two descriptors the helper is told by number.
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0)
      ::dup2(devnull, 0);
    ::fcntl(lockFd, F_SETFD, 0);
    ::fcntl(pidFd, F_SETFD, 0);
    ::fexecve(helperFd, argv.data(), environ);
    // Reached only if fexecve failed, as it does not return otherwise.
    const int failure = errno;
    [[maybe_unused]] const ssize_t n = ::write(report[1], &failure, sizeof failure);
    ::_exit(127);
  }
  ::close(report[1]);
  if (child < 0) {
    ::close(report[0]);
    error = QString::fromUtf8(std::strerror(errno));
    return false;
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  int failure = 0;
  // Blocks until the last write end closes, by the exec or by an exit, so the outcome is known
  // here. Our own write end has to be closed before this, or the read would never end.
  const ssize_t n = ::read(report[0], &failure, sizeof failure);
  ::close(report[0]);
  // A whole int is the errno of a failed exec; a non-zero exit of the first child means that the
  // second fork failed.
  if (n == sizeof failure || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = n == sizeof failure ? QString::fromUtf8(std::strerror(failure)) : QStringLiteral("fork failed");
    return false;
  }
  return true;
}

// Builds the one reply form that queries and recovery share. `exchanged` tells whether a journal
// stands behind the reply, not whether the folders were swapped: replyOf passes true for every
// state, unknownTransaction passes false.
QVariantMap statusReply(const QString &transactionId, const QString &state, const QString &resultCode,
                        const QString &detail, const QString &helperSha256, bool exchanged) {
  QVariantMap reply;
  reply.insert(QStringLiteral("transactionId"), transactionId);
  reply.insert(QStringLiteral("state"), state);
  reply.insert(QStringLiteral("resultCode"), resultCode);
  reply.insert(QStringLiteral("detail"), detail);
  // The digest covers these four fields only, so whoever checks it must rebuild the same object
  // without the two digest fields.
  tessary::JsonValue signedPart = tessary::JsonValue::emptyObject();
  signedPart.set(QStringLiteral("transactionId"), transactionId);
  signedPart.set(QStringLiteral("state"), state);
  signedPart.set(QStringLiteral("resultCode"), resultCode);
  signedPart.set(QStringLiteral("detail"), detail);
  reply.insert(QStringLiteral("responseDigestSha256"),
               exchanged ? tessary::canonicalJsonSha256(signedPart) : kZeroDigest);
  reply.insert(QStringLiteral("helperEndpointIdentitySha256"),
               helperSha256.isEmpty() ? kZeroDigest : helperSha256);
  return reply;
}

QVariantMap replyOf(const InstallJournal &journal) {
  return statusReply(QString::fromStdString(journal.transactionId), QString::fromStdString(journal.state),
                     QString::fromStdString(journal.resultCode), QString::fromStdString(journal.detail),
                     QString::fromStdString(journal.helperSha256), true);
}

QVariantMap unknownTransaction(const QString &transactionId) {
  return statusReply(transactionId, QStringLiteral("unknown"), QStringLiteral("rejected"),
                     QStringLiteral("Unknown transaction."), QString(), false);
}

// The states a stopped helper can leave behind. "commitAccepted" does not tell whether the swap
// took place, as the helper records nothing between the swap and "completed"; recovery has to look
// at the install folder.
bool inFlight(const InstallJournal &journal) {
  return journal.state == "prepared" || journal.state == "commitAccepted";
}

// The id becomes part of file names, and this form keeps slashes and dots out of them. Capital
// letters do not match. The pattern is built once, on first use.
const QRegularExpression &uuidV4() {
  static const QRegularExpression pattern(
      QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
  return pattern;
}

} // namespace

namespace steps {

// Steps 1 to 4 only check; the first write is the incoming folder in step 5, and each refusal
// after its creation removes it again. On a normal return the helper is running, holds the lock
// and waits for the program to end.
void installUpdate(const TessaryPluginConfig &config, const QVariantMap &arguments) {
  // 1. The argument forms.
  const QStringList keys{QStringLiteral("expectedArtifactSha256"), QStringLiteral("expectedPackageId"),
                         QStringLiteral("stageProvenanceSha256"), QStringLiteral("stagingPath"),
                         QStringLiteral("transactionId")};
  // QVariantMap gives its keys in sorted order, so the list above must stay alphabetical. A
  // missing or an extra key makes the lists differ.
  if (arguments.keys() != keys)
    throw platform::NotImplementedException(QStringLiteral("installUpdate"));
  for (const QString &key : keys)
    if (arguments.value(key).typeId() != QMetaType::QString || arguments.value(key).toString().isEmpty())
      throw platform::NotImplementedException(QStringLiteral("installUpdate"));
  const QString stagingPath = arguments.value(QStringLiteral("stagingPath")).toString();
  const QString packageId = arguments.value(QStringLiteral("expectedPackageId")).toString();
  const QString artifactSha256 = arguments.value(QStringLiteral("expectedArtifactSha256")).toString();
  const QString provenanceSha256 = arguments.value(QStringLiteral("stageProvenanceSha256")).toString();
  const QString transactionId = arguments.value(QStringLiteral("transactionId")).toString();
  if (!uuidV4().match(transactionId).hasMatch() || !tessary::isSha256Digest(artifactSha256) ||
      !tessary::isSha256Digest(provenanceSha256))
    refuse("InvalidArguments", QStringLiteral("The install request is malformed."));

  // 2. Only an install this user owns, in a folder this user may write.
  const QString install = config.installDirectory;
  const QString prefix = prefixOf(config);
  std::optional<tessary::InstallInfo> installed;
  try {
    installed = tessary::InstallLayout::readInstallInfo(install);
  } catch (const tessary::TessaryError &) {
  }
  // An unreadable install-info left `installed` empty and ends here as well. The parent folder
  // counts too, because the incoming tree is created in it and the swap changes its entries.
  if (install.isEmpty() || !installed || !ownedWritableDirectory(install) || !ownedWritableDirectory(prefix))
    refuse("InstallLocationUnsupported",
           QStringLiteral("The program does not run from an install folder this user owns and may write."));

  // 3. The stage again, exactly as it was sealed.
  const QString stageRoot = QFileInfo(stagingPath).absolutePath();
  tessary::StagedUpdateProvenance provenance;
  std::optional<tessary::InstallInfo> staged;
  try {
    // canonicalFilePath resolves links and is empty for a missing path, so equality means that the
    // folder exists and is named without links or "..".
    if (!QFileInfo(stageRoot).fileName().startsWith(tessary::kStagePrefix) ||
        QFileInfo(stagingPath).canonicalFilePath() != stagingPath)
      throw tessary::StateError(QStringLiteral("The staging path is not a stage's application folder."));
    const tessary::StagedUpdateProvenanceState state = tessary::readStagedUpdateProvenanceNow(stageRoot);
    if (state.sha256 != provenanceSha256)
      throw tessary::StateError(QStringLiteral("Stage provenance digest does not match the request."));
    // A stage can match its seal and still hold another artifact or package than the one asked
    // for.
    if (state.provenance.artifactSha256 != artifactSha256 || state.provenance.packageId != packageId)
      throw tessary::StateError(QStringLiteral("Stage provenance does not match the request."));
    // The result is kept for step 5, where the incoming copy is compared with its entries.
    provenance = tessary::verifyStagedUpdateProvenanceNow(stageRoot, provenanceSha256);
    tessary::InstallLayout::verifyStagedTree(stagingPath, packageId);
    staged = tessary::InstallLayout::readInstallInfo(stagingPath);
  } catch (const tessary::TessaryError &error) {
    refuse("StageVerificationFailed", error.message());
  }

  // 4. Never the same version or an older one.
  if (installed->packageId != packageId)
    refuse("StageVerificationFailed", QStringLiteral("The install belongs to another package."));
  // Equal versions are refused too. Recovery depends on this: it tells the old tree from the new
  // one by version and build number.
  if (tessary::compareDesktopVersions(versionOf(*staged), versionOf(*installed)) <= 0)
    refuse("NotNewer", QStringLiteral("Version %1 is not newer than the installed %2.")
                           .arg(staged->version, installed->version));

  // 5. A private copy on the install's own file system, checked against the seal.
  const QString journal = journalOf(config, transactionId);
  // The id in the name lets removeEndedInstallTransactions match a leftover folder to its journal.
  const QString incoming = prefix + QStringLiteral("/.tallowmark-incoming-") + transactionId;
  // exists() follows links, so a dangling link is noticed only by the isSymLink test.
  if (QFileInfo::exists(journal) || QFileInfo(incoming).exists() || QFileInfo(incoming).isSymLink())
    refuse("InvalidArguments", QStringLiteral("The transaction is already known."));
  // mkdir also fails if the name has appeared since the check, so from here on the folder is this
  // call's own to remove.
  if (::mkdir(encoded(incoming).constData(), 0700) != 0)
    refuse("StageCopyFailed", QStringLiteral("Cannot create %1.").arg(incoming));
  try {
    copyTree(stagingPath, incoming);
    syncDirectory(prefix);
    // The copy is what gets installed, so the copy is compared with the seal; a stage changed
    // during the copying shows up here.
    if (tessary::inventoryStage(incoming) != expectedInventory(provenance, QFileInfo(stagingPath).fileName()))
      throw tessary::StateError(QStringLiteral("The incoming copy does not match the stage."));
  } catch (const tessary::TessaryError &error) {
    removeTree(incoming);
    refuse("StageCopyFailed", error.message());
  }

  // 6. The journal, then 7. the helper, which holds the journal's lock from here on.
  InstallJournal record;
  // State and result code keep their defaults, "prepared" and "accepted"; the helper exits at once
  // if it reads any other state.
  record.transactionId = transactionId.toStdString();
  record.installDirectory = encoded(install).toStdString();
  record.incomingDirectory = encoded(incoming).toStdString();
  // The name carries no id, so each install replaces the previous tree of the one before.
  record.previousDirectory = encoded(prefix + QStringLiteral("/.tallowmark-previous")).toStdString();
  record.newVersion = staged->version.toStdString();
  record.newBuildNumber = staged->buildNumber;
  record.helperPath = encoded(helperPathOf(config)).toStdString();
  for (const QString &argument : config.arguments)
    record.arguments.push_back(argument.toStdString());

  const QString folder = QFileInfo(journal).absolutePath();
  // The result is not needed: without the folder the lock file cannot be opened, and the check of
  // lockFd ends the call.
  QDir().mkpath(folder);
  QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const int helperFd = ::open(record.helperPath.c_str(), O_RDONLY | O_CLOEXEC);
  const int lockFd = ::open(journalLockPath(encoded(journal).toStdString()).c_str(),
                            O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // Refers to the process itself and not to its number, so the helper cannot end up waiting for a
  // later process that was given the same number.
  const int pidFd = int(::syscall(SYS_pidfd_open, config.programPid, 0));
  const auto closeAll = [&] {
    for (int fd : {helperFd, lockFd, pidFd})
      if (fd >= 0)
        ::close(fd);
  };
  // Undoes the copy and the journal, then throws through refuse, so code after a call to it is not
  // reached. The lock file stays until removeEndedInstallTransactions clears it.
  const auto abandon = [&](const QString &message) {
    closeAll();
    removeTree(incoming);
    ::unlink(encoded(journal).constData());
    refuse("HelperUnavailable", message);
  };
  // The lock is taken before the journal is written. In the other order a query could find a
  // "prepared" journal with a free lock and report that recovery is required.
  if (helperFd < 0 || lockFd < 0 || pidFd < 0 || ::flock(lockFd, LOCK_EX | LOCK_NB) != 0)
    abandon(QStringLiteral("The install helper cannot be prepared."));
  QCryptographicHash hash(QCryptographicHash::Sha256);
  QFile helperFile;
  // DontCloseHandle leaves the descriptor open after close(), since spawnHelper still has to
  // execute it.
  if (!helperFile.open(helperFd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle) ||
      !hash.addData(&helperFile))
    abandon(QStringLiteral("The install helper cannot be read."));
  helperFile.close();
  record.helperSha256 = hash.result().toHex().toStdString();
  std::string writeError;
  // Must be complete before the start, because the helper reads the journal first and exits
  // without one.
  if (!writeJournal(encoded(journal).toStdString(), record, writeError))
    abandon(QString::fromStdString(writeError));
  QString spawnError;
  // The first entry is the helper's own argv[0]; it reads the rest as pairs of key and value.
  const std::vector<std::string> helperArguments{record.helperPath,
                                                 "--journal",
                                                 encoded(journal).toStdString(),
                                                 "--lock-fd",
                                                 std::to_string(lockFd),
                                                 "--pid-fd",
                                                 std::to_string(pidFd),
                                                 "--wait-ms",
                                                 std::to_string(config.helperWaitMs)};
  if (!spawnHelper(helperFd, helperArguments, lockFd, pidFd, spawnError))
    abandon(QStringLiteral("The install helper could not be started: ") + spawnError);
  // The helper has its own copies by now. The flock belongs to the open file both share, so
  // closing ours leaves it held, whereas an explicit unlock would release it for the helper too.
  closeAll();
}

// Changes nothing on disk; the adjusted result code exists only in the reply.
QVariantMap queryInstallTransaction(const TessaryPluginConfig &config, const QString &transactionId) {
  const QString journal = journalOf(config, transactionId);
  std::optional<InstallJournal> record = readJournal(encoded(journal).toStdString());
  if (!record || QString::fromStdString(record->transactionId) != transactionId)
    return unknownTransaction(transactionId);
  // For an unfinished state the lock decides: held means that the helper is at work, free means
  // that the caller should ask for recovery. A final state keeps its recorded result.
  if (inFlight(*record))
    record->resultCode = helperRunning(encoded(journal).toStdString()) ? "accepted" : "recoveryRequired";
  return replyOf(*record);
}

// Brings an unfinished transaction to a final state and records it; later calls then return that
// record as it is.
QVariantMap recoverPendingInstallTransaction(const TessaryPluginConfig &config,
                                             const QString &transactionId) {
  const QString journal = journalOf(config, transactionId);
  const std::string journalPathText = encoded(journal).toStdString();
  std::optional<InstallJournal> record = readJournal(journalPathText);
  if (!record || QString::fromStdString(record->transactionId) != transactionId)
    return unknownTransaction(transactionId);
  if (!inFlight(*record))
    return replyOf(*record);
  // A helper that is still at work gets a moment to finish before the caller asks again.
  for (int i = 0; i < 20 && helperRunning(journalPathText); ++i)
    QThread::msleep(50);
  // The loop waits at most 20 times 50 ms, about one second. A running helper still owns the
  // folders and the journal, so only the reply is adjusted and nothing is written.
  if (helperRunning(journalPathText)) {
    record->state = "prepared";
    record->resultCode = "recoveryRequired";
    return replyOf(*record);
  }
  // The helper is gone: the install folder holds one whole tree, and its install-info says which.
  const QString incoming = QFile::decodeName(QByteArray::fromStdString(record->incomingDirectory));
  const QString previous = QFile::decodeName(QByteArray::fromStdString(record->previousDirectory));
  std::optional<tessary::InstallInfo> info;
  try {
    info = tessary::InstallLayout::readInstallInfo(
        QFile::decodeName(QByteArray::fromStdString(record->installDirectory)));
  } catch (const tessary::TessaryError &) {
  }
  // Without a version the two trees cannot be told apart, so both stay where they are.
  if (!info) {
    record->state = "manualActionRequired";
    record->resultCode = "none";
    record->detail = "The install folder has no readable install-info.json.";
  } else if (info->version.toStdString() == record->newVersion &&
             (!record->newBuildNumber || info->buildNumber == record->newBuildNumber)) {
    // The new version is installed, so the incoming path, if still present, holds the old tree:
    // the helper stopped after the swap but before its rename. If it is gone, only the last record
    // was missing.
    if (QFileInfo::exists(incoming)) {
      // A rename cannot replace a folder that has contents, so the older previous install has to
      // go first.
      removeTree(previous);
      if (::rename(encoded(incoming).constData(), encoded(previous).constData()) != 0)
        removeTree(incoming);
    }
    record->state = "completed";
    record->resultCode = "succeeded";
    record->detail = "Completed by recovery.";
  } else {
    // The installed version is not the new one, say 2.0 where the journal names 2.1, so the swap
    // did not happen and the incoming tree is the unused copy. "succeeded" here speaks of the
    // rollback.
    removeTree(incoming);
    record->state = "rolledBack";
    record->resultCode = "succeeded";
    record->detail = "The install was interrupted before the exchange.";
  }
  std::string error;
  // The reply is the same if the write fails; a journal left unfinished is judged afresh at the
  // next call.
  writeJournal(journalPathText, *record, error);
  return replyOf(*record);
}

// Works in two passes, first the journals with their lock files, then the incoming folders. `keep`
// is spared in both, and the previous install is not touched.
void removeEndedInstallTransactions(const TessaryPluginConfig &config, const QString &keep) {
  const QString incomingPrefix = QStringLiteral(".tallowmark-incoming-");
  const QString folder = QFile::decodeName(
      QByteArray::fromStdString(journalFolder(encoded(config.appDataDirectory).toStdString())));
  // A transaction whose journal says it may still move (or whose helper runs) keeps everything.
  const auto running = [&config](const QString &transactionId) {
    const std::string journal = encoded(journalOf(config, transactionId)).toStdString();
    const std::optional<InstallJournal> record = readJournal(journal);
    return helperRunning(journal) || (record && inFlight(*record));
  };

  QStringList transactions;
  const QDir journals(folder);
  // Lock files are listed as well, since one can remain without its journal, as after an abandoned
  // start.
  for (const QString &name : journals.entryList({QStringLiteral("*.json"), QStringLiteral("*.json.lock")},
                                                QDir::Files | QDir::Hidden)) {
    // Cuts at the first dot, so "<id>.json" and "<id>.json.lock" give the same id, which is then
    // listed once.
    const QString id = name.section(QLatin1Char('.'), 0, 0);
    if (uuidV4().match(id).hasMatch() && !transactions.contains(id))
      transactions << id;
  }
  for (const QString &id : std::as_const(transactions)) {
    if (id == keep || running(id))
      continue;
    const QString journal = journalOf(config, id);
    const std::optional<InstallJournal> record = readJournal(encoded(journal).toStdString());
    // A file that is not a journal is not ours to judge.
    if (QFileInfo::exists(journal) && !record)
      continue;
    ::unlink(encoded(journal).constData());
    ::unlink(journalLockPath(encoded(journal).toStdString()).c_str());
  }

  const QDir prefix(prefixOf(config));
  // The names begin with a dot, so Hidden is needed to see them; System adds dangling links.
  for (const QString &name : prefix.entryList({incomingPrefix + QLatin1Char('*')},
                                              QDir::AllEntries | QDir::Hidden | QDir::System)) {
    const QString id = name.mid(incomingPrefix.size());
    // A folder without any journal goes too, such as a copy cut off before step 6. An unfinished
    // journal survived the first pass and still protects its folder here.
    if (!uuidV4().match(id).hasMatch() || id == keep || running(id))
      continue;
    removeTree(prefix.filePath(name));
  }
}

} // namespace steps

TessaryPlugin::TessaryPlugin(TessaryPluginConfig config, QObject *parent)
    : QObject(parent), m_config(std::move(config)) {}

QCoro::Task<QVariant> TessaryPlugin::handle(QString method, QVariant arguments) {
  // The worker gets copies of the configuration and arguments, so its work does not reach into
  // this object from another thread.
  const TessaryPluginConfig config = m_config;
  if (method == QLatin1String("getCurrentVersionInfo")) {
    QVariantMap info;
    info.insert(QStringLiteral("version"), config.version);
    info.insert(QStringLiteral("buildNumber"), QString::number(config.buildNumber));
    co_return info;
  }
  if (method == QLatin1String("getCurrentVersion"))
    co_return QString::number(config.buildNumber);
  if (method == QLatin1String("installUpdate")) {
    const QVariantMap map = arguments.toMap();
    auto work = [config, map] { steps::installUpdate(config, map); };
    auto task = tessary::runOnWorker(std::move(work));
    co_await task;
    // Reached only if installUpdate did not throw. The helper waits for the program to end and
    // cancels after its time limit, so the quit has to follow; the timer runs it from the event
    // loop instead of ahead of the reply.
    if (config.requestQuit)
      QTimer::singleShot(0, this, config.requestQuit);
    co_return QVariant();
  }
  if (method == QLatin1String("queryInstallTransaction") ||
      method == QLatin1String("recoverPendingInstallTransaction")) {
    const QVariant id = arguments.toMap().value(QStringLiteral("transactionId"));
    // A missing key gives an invalid variant and fails the type test like any wrong type.
    if (id.typeId() != QMetaType::QString || id.toString().isEmpty())
      throw platform::NotImplementedException(method);
    const QString transactionId = id.toString();
    // Only the two names tested above get here, so the prefix is enough to tell them apart.
    const bool recover = method.startsWith(QLatin1String("recover"));
    auto work = [config, transactionId, recover] {
      return recover ? steps::recoverPendingInstallTransaction(config, transactionId)
                     : steps::queryInstallTransaction(config, transactionId);
    };
    auto task = tessary::runOnWorker(std::move(work));
    const QVariantMap reply = co_await task;
    co_return reply;
  }
  if (method == QLatin1String("removeEndedInstallTransactions")) {
    const QVariant keep = arguments.toMap().value(QStringLiteral("keepTransactionId"));
    // A missing or null id is allowed and means that no transaction is spared by name; unfinished
    // ones are kept in any case.
    if (keep.isValid() && !keep.isNull() && keep.typeId() != QMetaType::QString)
      throw platform::NotImplementedException(method);
    const QString keepId = keep.toString();
    auto work = [config, keepId] { steps::removeEndedInstallTransactions(config, keepId); };
    auto task = tessary::runOnWorker(std::move(work));
    co_await task;
    co_return QVariant();
  }
  // Has its own error code, so a caller can tell a known call without a counterpart here from an
  // unknown name.
  if (method == QLatin1String("openMacOSBackgroundItemsSettings"))
    throw platform::PlatformException(
        QStringLiteral("Unavailable"),
        QStringLiteral("Background items settings are not available on this system."));
  throw platform::NotImplementedException(method);
}

} // namespace tessary::native
