/*
 * Turns the system's error text into a fault and the fault into words for the user, then passes
 * those words to whoever shows them. The fault is found by searching the text for strerror's
 * wording, as no error number travels with it. StoreProblems holds passing reports until there is
 * a presenter, and keeps read-only stores as a list with one entry per subject.
 */
#include "StoreError.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace tallowmark {

namespace {

// Compares with strerror's wording in the current locale, so a reason written in another language
// is not recognised.
bool names(const QString &text, int err) {
  return text.contains(QString::fromLocal8Bit(std::strerror(err)), Qt::CaseInsensitive);
}

QString faultWords(StoreFault f) {
  switch (f) {
  case StoreFault::diskFull:
    return QStringLiteral("The disk is full");
  case StoreFault::notAllowed:
    return QStringLiteral("Tallowmark is not allowed to write to its data folder");
  case StoreFault::readOnlyDisk:
    return QStringLiteral("The disk is read-only");
  case StoreFault::diskError:
    break;
  }
  return QStringLiteral("The disk could not be written");
}

QString readCause(StoreFault f) {
  switch (f) {
  case StoreFault::notAllowed:
    return QStringLiteral("permission denied");
  case StoreFault::diskFull:
  case StoreFault::readOnlyDisk:
  case StoreFault::diskError:
    break;
  }
  return QStringLiteral("a disk error");
}

} // namespace

StoreFault storeFaultOf(const QString &errorText) {
  // The first match wins: a text that holds both the disk-full and the permission wording counts
  // as diskFull. Unrecognised text ends as diskError.
  if (names(errorText, ENOSPC) || names(errorText, EDQUOT))
    return StoreFault::diskFull;
  if (names(errorText, EACCES) || names(errorText, EPERM))
    return StoreFault::notAllowed;
  if (names(errorText, EROFS))
    return StoreFault::readOnlyDisk;
  return StoreFault::diskError;
}

StoreError::StoreError(Op op, const std::string &detail, QString subject)
    : std::runtime_error(detail), m_op(op), m_fault(storeFaultOf(QString::fromStdString(detail))),
      m_subject(std::move(subject)) {}

StoreError StoreError::about(QString subject) const {
  // The detail is passed on unchanged, so the constructor derives the same fault from it again.
  return StoreError(m_op, what(), std::move(subject));
}

QString StoreError::userText() const {
  if (m_op == Op::read)
    return m_subject + QStringLiteral(" could not be read (") + readCause(m_fault) +
           QStringLiteral(") — changes are not saved until they can be.");
  return faultWords(m_fault) + QStringLiteral(" — ") + m_subject + QStringLiteral(" was not saved.");
}

// Unlike storeFaultOf, which answers diskError for unknown text too, this tells a recognised disk
// fault from any other error.
bool namesDiskFault(const QString &text) {
  for (int err : {ENOSPC, EDQUOT, EACCES, EPERM, EROFS, EIO})
    if (names(text, err))
      return true;
  return false;
}

StoreProblems &StoreProblems::instance() {
  // Never deleted, so stores can still report while other static objects are destroyed at exit.
  static StoreProblems *p = new StoreProblems;
  return *p;
}

// Equal texts are merged only while they wait; once a presenter is set, each report reaches it,
// repeats included.
void StoreProblems::report(const StoreError &error) {
  const QString text = error.userText();
  if (m_presenter)
    m_presenter(text);
  else if (!m_waiting.contains(text))
    m_waiting.append(text);
}

void StoreProblems::setPresenter(Presenter presenter) {
  m_presenter = std::move(presenter);
  if (!m_presenter)
    return;
  // The list is emptied before the calls, so a presenter that sets another presenter does not get
  // the same texts delivered twice.
  const QStringList waiting = std::exchange(m_waiting, {});
  for (const QString &text : waiting)
    m_presenter(text);
}

void StoreProblems::setReadOnly(const QString &subject, const std::optional<StoreError> &error) {
  const qsizetype at = [&] {
    for (qsizetype i = 0; i < m_readOnly.size(); ++i)
      if (m_readOnly[i].first == subject)
        return i;
    return qsizetype(-1);
  }();
  // Clearing a store that was not listed changes nothing, so the presenter is not called.
  if (!error && at < 0)
    return;
  if (!error)
    m_readOnly.removeAt(at);
  else if (at >= 0)
    m_readOnly[at].second = error->userText();
  else
    m_readOnly.append({subject, error->userText()});
  if (m_readOnlyPresenter)
    m_readOnlyPresenter(readOnlyTexts());
}

QStringList StoreProblems::readOnlyTexts() const {
  QStringList out;
  for (const auto &[subject, text] : m_readOnly)
    out.append(text);
  return out;
}

void StoreProblems::setReadOnlyPresenter(ReadOnlyPresenter presenter) {
  m_readOnlyPresenter = std::move(presenter);
  // Called even when the list is empty, so the presenter starts from the current state.
  if (m_readOnlyPresenter)
    m_readOnlyPresenter(readOnlyTexts());
}

} // namespace tallowmark
