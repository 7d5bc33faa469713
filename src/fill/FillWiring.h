// What the main window asks of the browser-fill service, and the attach that keeps the service on
// the window's identities. The window talks to these only; until the fill service plugs in its
// own implementation, the default does nothing.
#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tallowmark {

class IdentityController;

// The window's side of a fill decision. Each source is read anew at every use.
struct FillWindowHooks {
  // The screen context in which to open the fill sheet, or null when the window is gone.
  std::function<QObject *()> context;
  // The "fillCodeEntry" setting now.
  std::function<QString()> codeEntrySetting;
  // A paired browser was paused after repeated wrong codes (its display label).
  std::function<void(const QString &browserLabel)> suspended;
  // A message for the user.
  std::function<void(const QString &message)> error;
};

class FillWiring {
public:
  virtual ~FillWiring() = default;

  // The installed implementation (a do-nothing one until another is set).
  static FillWiring &instance();
  static void setInstance(std::shared_ptr<FillWiring> impl);

  // None when the window closes: the service then denies requests by itself.
  virtual void setWindowHooks(std::optional<FillWindowHooks> hooks) = 0;
  // Chooses and attaches the vault identity; its errors reach the caller.
  virtual QCoro::Task<void> attachFromIdentities(IdentityController &identities) = 0;
  // The first call starts the service for good; later calls do nothing.
  virtual void start() = 0;
};

// Browser fill for one window: start hands the service the window's hooks, attaches the vault
// identity and starts the service; attach runs again after each change of the identities.
// Attaches run one after another, and one asked for by a change that a later change replaced is
// skipped, so the last identity shown is the one attached. The hooks go with this object.
class FillAttach : public QObject {
  Q_OBJECT
public:
  explicit FillAttach(QObject *parent = nullptr);
  ~FillAttach() override;

  QCoro::Task<void> start(FillWindowHooks hooks);
  // A failure is only a debug line: the window does not wait for it.
  QCoro::Task<void> attach();

private:
  quint64 m_seq = 0;
};

} // namespace tallowmark
