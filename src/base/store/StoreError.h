// The one family of store failures, and where stores report them.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace tallowmark {

// What the system said, sorted by what the user can do about it.
enum class StoreFault { diskFull, notAllowed, readOnlyDisk, diskError };

// The fault an error names: an I/O error of this program or a text of the core, both of which
// end in the system's reason ("No space left on device").
StoreFault storeFaultOf(const QString &errorText);

// A store could not write its text, or could not read it. what() keeps the detail (paths and
// the system's reason) for the debug log; userText() is what a screen shows.
class StoreError : public std::runtime_error {
public:
  enum class Op { read, write };

  // subject: for a write, what was not saved ("your change", "your message"); for a read,
  // what could not be read ("Your settings").
  StoreError(Op op, const std::string &detail, QString subject);
  // The same failure told of another subject.
  StoreError about(QString subject) const;

  Op op() const { return m_op; }
  StoreFault fault() const { return m_fault; }
  QString userText() const;

private:
  Op m_op;
  StoreFault m_fault;
  QString m_subject;
};

// The text names a fault of the disk (full, not allowed, read-only, an I/O error).
bool namesDiskFault(const QString &text);

// Where stores report what no caller is waiting for (a change saved in the background), and
// which stores are read-only because their text could not be read. The application shows each
// report on its message bar, and the read-only stores on a bar that stays while there are any.
// Reports made before a presenter is set (the stores load before the window exists) wait for it.
class StoreProblems {
public:
  using Presenter = std::function<void(const QString &userText)>;
  using ReadOnlyPresenter = std::function<void(const QStringList &userTexts)>;
  static StoreProblems &instance();
  void report(const StoreError &error);
  // Hands the waiting reports over in the order they came, then every later one. None:
  // reports wait again.
  void setPresenter(Presenter presenter);

  // The store named subject ("Your settings") is read-only for error, or is readable again
  // (none). The presenter hears the whole list after every change.
  void setReadOnly(const QString &subject, const std::optional<StoreError> &error);
  // The user's words for each read-only store, in the order they became so.
  QStringList readOnlyTexts() const;
  // Hears the list at once and after every change; none stops.
  void setReadOnlyPresenter(ReadOnlyPresenter presenter);
  // Forgets every read-only store (tests that leave stores behind).
  void clearReadOnlyForTesting() { m_readOnly.clear(); }

private:
  StoreProblems() = default;
  Presenter m_presenter;
  QStringList m_waiting;
  ReadOnlyPresenter m_readOnlyPresenter;
  QList<QPair<QString, QString>> m_readOnly; // subject, text
};

} // namespace tallowmark
