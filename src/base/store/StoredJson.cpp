/*
 * Reads, replaces and removes one JSON file for a store, and keeps what is needed to recover when
 * the disk refuses. The last read() decides whether writing is allowed: its error stays in
 * readError, and write() and remove() throw it until a later read() or reset() clears it. A failed
 * write() leaves its text in pending, and a single-shot timer passes that back to write() through
 * retryPending(), waiting longer after each failure.
 */
#include "StoredJson.h"

#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "platform/Timer.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace tallowmark {

namespace {

// One hook for all stores in the process, made on first use, so it does not depend on the order in
// which static objects are initialised.
StoredJson::Fault &fault() {
  static StoredJson::Fault f;
  return f;
}

// Failures in a row give delays of 2, 4, 8, 16 and 32 seconds, then 60: doubling 32000 gives
// 64000, which the upper limit cuts.
constexpr int kFirstRetryMs = 2000;
constexpr int kLastRetryMs = 60000;

} // namespace

struct StoredJson::State {
  std::function<QString()> path;
  QString subject;
  // Only the pointer is kept, so the name must outlive the store, as a string literal does.
  const char *logName;
  Form form = Form::text;
  std::optional<StoreError> readError;
  std::optional<std::string> pending;
  bool reported = false; // the current run of failed writes was reported
  std::unique_ptr<QTimer> retry;
  int retryMs = kFirstRetryMs;
  std::function<void()> reload;
  std::unique_ptr<Timer> recheck; // while read-only: whether the file can be read again

  // Stops the recheck timer but keeps the object, because a reload that calls read() gets here
  // from inside that timer's own callback.
  void clearReadError() {
    if (recheck)
      recheck->stop();
    if (readError)
      StoreProblems::instance().setReadOnly(subject, std::nullopt);
    readError.reset();
  }
  // The read's own test: the seam, then opening the file.
  bool readable() const {
    const QString p = path();
    struct stat st {};
    // A file that has gone away counts as readable: the next read() finds no text and ends the
    // read-only state.
    if (::stat(QFile::encodeName(p).constData(), &st) != 0 && errno == ENOENT)
      return true;
    if (fault() && fault()(StoreError::Op::read, p))
      return false;
    // Opening proves access only; an error further into the file shows up in the read() that the
    // reload makes.
    QFile f(p);
    return f.open(QIODevice::ReadOnly);
  }
};

StoredJson::StoredJson(std::function<QString()> path, QString subject, const char *logName, Form form)
    : m(std::make_unique<State>()) {
  m->path = std::move(path);
  m->subject = std::move(subject);
  m->logName = logName;
  m->form = form;
}

StoredJson StoredJson::preference(const QString &key, QString subject, const char *logName) {
  return StoredJson([key] { return platform::Preferences::instance().filePathOf(key); }, std::move(subject),
                    logName);
}

StoredJson::~StoredJson() = default;

std::optional<std::string> StoredJson::read() {
  const QString path = m->path();
  struct stat st {};
  // Only a file that is not there is no text; anything else that stops the read is an error.
  if (::stat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT) {
    m->clearReadError();
    return std::nullopt;
  }
  try {
    // Thrown inside the try, so a simulated failure takes the same path as a real one.
    if (fault())
      if (std::optional<std::string> reason = fault()(StoreError::Op::read, path))
        throw platform::IoError("cannot read " + path.toStdString() + ": " + *reason);
    const QByteArray bytes = platform::readFileBytes(path);
    std::string text = bytes.toStdString();
    // A text saved by an editor may begin with a byte-order mark; JSON readers refuse it or,
    // worse, read it as part of the first key.
    if (m->form == Form::text && text.starts_with("\xEF\xBB\xBF"))
      text.erase(0, 3);
    m->clearReadError();
    return text;
  } catch (const std::exception &e) {
    m->readError.emplace(StoreError::Op::read, e.what(), m->subject);
    qDebug().noquote() << QString::fromLatin1(m->logName) +
                              QStringLiteral(
                                  ": cannot read the stored text; nothing is saved until it can be:")
                       << e.what();
    StoreProblems::instance().setReadOnly(m->subject, *m->readError);
    if (!m->recheck)
      m->recheck = std::make_unique<Timer>();
    m->recheck->start(kRecheckMs, [this] {
      if (!m->readable())
        return;
      // readError is still set here. It goes when the reload calls read() and that succeeds; if
      // that read fails, it starts this timer again.
      m->recheck->stop();
      qDebug().noquote() << QString::fromLatin1(m->logName) +
                                QStringLiteral(": the stored text can be read again");
      if (m->reload)
        m->reload();
    });
    // The same answer as for a missing file; a caller tells the two apart with readOnly().
    return std::nullopt;
  }
}

void StoredJson::keepAside(std::string_view text) {
  const QString side = m->path() + QStringLiteral(".unreadable-") +
                       Clock::instance().now().toString(QStringLiteral("yyyyMMddTHHmmsszzz"));
  try {
    platform::writeFileAtomically(side, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    qDebug().noquote() << QString::fromLatin1(m->logName) +
                              QStringLiteral(": kept the stored text as it was in")
                       << side;
  } catch (const std::exception &e) {
    qDebug().noquote() << QString::fromLatin1(m->logName) +
                              QStringLiteral(": could not keep the stored text aside:")
                       << e.what();
  }
}

void StoredJson::write(const std::string &text) {
  // Thrown before pending is set, so a text refused while read-only is not kept for a retry.
  if (m->readError)
    throw *m->readError;
  // Set before the attempt, so that a failure at any step below leaves the newest text pending in
  // place of an older one.
  m->pending = text;
  const QString path = m->path();
  try {
    if (fault())
      if (std::optional<std::string> reason = fault()(StoreError::Op::write, path))
        throw platform::IoError("cannot write " + path.toStdString() + ": " + *reason);
    platform::makeDirectories(QFileInfo(path).absolutePath());
    platform::writeFileAtomically(path, QByteArray::fromStdString(text));
  } catch (const std::exception &e) {
    StoreError error(StoreError::Op::write, e.what(), QStringLiteral("your change"));
    qDebug().noquote() << QString::fromLatin1(m->logName) + QStringLiteral(": cannot save:") << e.what();
    if (!m->reported) {
      m->reported = true;
      StoreProblems::instance().report(error);
    }
    if (!m->retry) {
      m->retry = std::make_unique<QTimer>();
      m->retry->setSingleShot(true);
      // The connection ends with the timer, which State owns.
      QObject::connect(m->retry.get(), &QTimer::timeout, [this] { retryPending(); });
    }
    // A running timer is left alone; restarting it would let frequent failing writes push the
    // retry further and further away.
    if (!m->retry->isActive())
      m->retry->start(m->retryMs);
    // Doubled on each failure, even when the timer was already running: two quick failures start
    // it at 2000 and leave 8000 for the next start.
    m->retryMs = std::min(m->retryMs * 2, kLastRetryMs);
    throw error;
  }
  m->pending.reset();
  m->reported = false;
  m->retryMs = kFirstRetryMs;
  if (m->retry)
    m->retry->stop();
}

void StoredJson::remove() {
  if (m->readError)
    throw *m->readError;
  // Dropped before the removal and whatever its outcome, so that a later retry cannot bring back a
  // text the store has given up. A retry timer still running then finds nothing to do.
  m->pending.reset();
  try {
    platform::removeFileDurably(m->path());
  } catch (const std::exception &e) {
    StoreError error(StoreError::Op::write, e.what(), QStringLiteral("your change"));
    qDebug().noquote() << QString::fromLatin1(m->logName) + QStringLiteral(": cannot remove the stored text:")
                       << e.what();
    // Only the caller learns of this failure: it is neither reported to StoreProblems nor tried
    // again.
    throw error;
  }
}

bool StoredJson::retryPending() {
  // With nothing pending this is true even while read-only; a pending text under a read error
  // stays, untried, and gives false.
  if (!m->pending || m->readError)
    return !m->pending;
  try {
    // Passes a copy, because write() assigns to pending and resets it while it still holds a
    // reference to its argument.
    write(std::string(*m->pending));
  } catch (const StoreError &) {
    return false;
  }
  qDebug().noquote() << QString::fromLatin1(m->logName) + QStringLiteral(": saved what was pending");
  return true;
}

bool StoredJson::hasPending() const {
  return m->pending.has_value();
}

void StoredJson::replacePending(std::optional<std::string> text) {
  // The timer is not touched: it writes whatever is pending when it fires, or nothing.
  if (m->pending)
    m->pending = std::move(text);
}

bool StoredJson::readOnly() const {
  return m->readError.has_value();
}

const std::optional<StoreError> &StoredJson::readError() const {
  return m->readError;
}

void StoredJson::setReload(std::function<void()> reload) {
  m->reload = std::move(reload);
}

// The reload callback survives, since it belongs to the store and not to one load.
void StoredJson::reset() {
  m->clearReadError();
  m->pending.reset();
  m->reported = false;
  m->retryMs = kFirstRetryMs;
  if (m->retry)
    m->retry->stop();
}

void StoredJson::setFaultForTesting(Fault f) {
  fault() = std::move(f);
}

} // namespace tallowmark
