// A bounded log of the update steps and the problem report built from it. Every text that
// leaves a report is redacted first.
#pragma once

#include "Instant.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>

namespace tessary {

enum class UpdateDiagnosticLevel { info, warning, error };
enum class UpdateDiagnosticStage { check, policy, descriptor, download, verify, stage, install, cleanup };

struct UpdateDiagnosticEntry {
  Instant time;
  UpdateDiagnosticStage stage;
  UpdateDiagnosticLevel level;
  QString message;
  std::exception_ptr error;
};

// The failure's kind and message, as reports show it.
QString failureText(const std::exception_ptr &failure);
// Hides authorization header values and secret-looking assignments.
QString redactUpdateText(const QString &text);

struct UpdateProblemReport {
  Instant generatedAt;
  QString packageVersion;
  QString platform;
  QString channel;
  QList<UpdateDiagnosticEntry> entries;
  qsizetype omittedEntryCount = 0;
  std::optional<QString> appVersion;
  std::optional<QString> updateVersion;
  std::optional<QString> stagingPath;
  std::exception_ptr failure;

  QString toPlainText() const;
};

class UpdateDiagnosticsRecorder {
public:
  static constexpr qsizetype capacity = 80;
  using Clock = std::function<Instant()>;

  explicit UpdateDiagnosticsRecorder(QString platform = QStringLiteral("linux"), Clock clock = {});

  void record(UpdateDiagnosticLevel level, const QString &message, UpdateDiagnosticStage stage,
              std::exception_ptr error = nullptr);
  void clear();
  UpdateProblemReport buildReport(const std::optional<QString> &appVersion, std::exception_ptr failure,
                                  const std::optional<QString> &stagingPath = std::nullopt,
                                  const std::optional<QString> &updateVersion = std::nullopt) const;

  const QList<UpdateDiagnosticEntry> &entries() const { return m_entries; }
  qsizetype droppedCount() const { return m_dropped; }

private:
  QString m_platform;
  Clock m_clock;
  QList<UpdateDiagnosticEntry> m_entries;
  qsizetype m_dropped = 0;
};

// A record without content: made after an install hand-off or a recovered stage's clean-up.
struct UpdateCleanupReport {};

// A record without content, built after each completed check.
struct UpdateTelemetryEvent {};

// The telemetry hook. It does nothing: this application sends no telemetry.
inline void emitUpdateTelemetry(const UpdateTelemetryEvent & = {}) {}

// The template with each "{}" filled by the next value; surplus "{}" stay.
std::optional<QString> getLocalizedString(const std::optional<QString> &text, const QStringList &values);
// "2026-03-05 06:04 UTC".
QString formatDesktopUpdateDateTime(Instant instant);

} // namespace tessary
