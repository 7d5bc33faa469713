#include "UpdateDiagnostics.h"

#include "Errors.h"

#include <QRegularExpression>

namespace tessary {

namespace {

const char *levelName(UpdateDiagnosticLevel level) {
  switch (level) {
  case UpdateDiagnosticLevel::info:
    return "INFO";
  case UpdateDiagnosticLevel::warning:
    return "WARNING";
  case UpdateDiagnosticLevel::error:
    return "ERROR";
  }
  return "INFO";
}

const char *stageName(UpdateDiagnosticStage stage) {
  static const char *const names[] = {"check",  "policy", "descriptor", "download",
                                      "verify", "stage",  "install",    "cleanup"};
  return names[static_cast<int>(stage)];
}

QString replaceAll(const QString &text, const QRegularExpression &pattern,
                   const std::function<QString(const QRegularExpressionMatch &)> &replacement) {
  QString out;
  qsizetype last = 0;
  for (auto it = pattern.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    out += text.mid(last, m.capturedStart() - last) + replacement(m);
    last = m.capturedEnd();
  }
  return out + text.mid(last);
}

} // namespace

QString failureText(const std::exception_ptr &failure) {
  if (!failure)
    return QStringLiteral("unknown failure");
  try {
    std::rethrow_exception(failure);
  } catch (const UpdateDownloadSizeLimitException &e) {
    return QStringLiteral("UpdateDownloadSizeLimitException: ") + e.message();
  } catch (const FormatError &e) {
    return QStringLiteral("FormatException: ") + e.message();
  } catch (const StateError &e) {
    return QStringLiteral("StateError: ") + e.message();
  } catch (const TypeError &e) {
    return QStringLiteral("TypeError: ") + e.message();
  } catch (const UnsupportedOperationError &e) {
    return QStringLiteral("UnsupportedError: ") + e.message();
  } catch (const ArgumentError &e) {
    return QStringLiteral("ArgumentError: ") + e.message();
  } catch (const FileSystemError &e) {
    return QStringLiteral("FileSystemException: %1, path = '%2'").arg(e.message(), e.path());
  } catch (const ProcessError &e) {
    return QStringLiteral("ProcessException: %1 (%2 %3)")
        .arg(e.message(), e.executable(), e.arguments().join(' '));
  } catch (const HttpError &e) {
    return QStringLiteral("HttpException: %1, uri = %2").arg(e.message(), e.url());
  } catch (const TimeoutError &e) {
    return QStringLiteral("TimeoutException: ") + e.message();
  } catch (const SocketError &e) {
    return QStringLiteral("SocketException: ") + e.message();
  } catch (const TessaryError &e) {
    return e.message();
  } catch (const std::exception &e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown failure");
  }
}

QString redactUpdateText(const QString &text) {
  static const QRegularExpression header(
      QStringLiteral(
          R"(\b(authorization)\s*:\s*([^\r\n,;]+?)(?=\s+[A-Za-z0-9_-]*(?:token|signature|password|)"
          R"(secret|credentials?|key)[A-Za-z0-9_-]*\s*[=:]|[\r\n,;]|$))"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
  static const QRegularExpression assignment(
      QStringLiteral(R"(\b([A-Za-z0-9_-]*(?:token|signature|password|secret|authorization|credentials?|key))"
                     R"([A-Za-z0-9_-]*)\s*([=:])\s*([^&\s,;]+))"),
      QRegularExpression::CaseInsensitiveOption);
  // Every address a report quotes keeps its scheme, host, port and path only: a signed download
  // address carries its secret in a query parameter of any name ("sig=", "auth="), and an address
  // may carry user info ("https://user:password@host/"). Punctuation that ends a sentence stays.
  static const QRegularExpression address(
      QStringLiteral(R"(\b([a-z][a-z0-9+.-]*://)(?:[^/?#\s@]*@)?([^/?#\s]*)([^?#\s]*?))"
                     R"((?:[?#][^\s]*?)?(?=[.,;:!)\]'"]*(?:\s|$)))"),
      QRegularExpression::CaseInsensitiveOption);
  const QString addresses = replaceAll(text, address, [](const QRegularExpressionMatch &m) {
    return m.captured(1) + m.captured(2) + m.captured(3);
  });
  const QString once = replaceAll(addresses, header, [](const QRegularExpressionMatch &m) {
    return m.captured(1) + QStringLiteral(": <redacted>");
  });
  return replaceAll(once, assignment, [](const QRegularExpressionMatch &m) {
    return m.captured(1) +
           (m.captured(2) == QLatin1String(":") ? QStringLiteral(": ") : QStringLiteral("=")) +
           QStringLiteral("<redacted>");
  });
}

QString UpdateProblemReport::toPlainText() const {
  QString text;
  auto line = [&](const QString &value) { text += value + QLatin1Char('\n'); };
  line(QStringLiteral("Update Problem Report"));
  line(QStringLiteral("Generated: ") + formatIsoInstant(generatedAt));
  line(QStringLiteral("Package version: ") + redactUpdateText(packageVersion));
  line(QStringLiteral("Platform: ") + redactUpdateText(platform));
  line(QStringLiteral("Channel: ") + redactUpdateText(channel));
  const auto optional = [&](const char *label, const std::optional<QString> &value) {
    if (value && !value->isEmpty())
      line(QString::fromLatin1(label) + QStringLiteral(": ") + redactUpdateText(*value));
  };
  optional("App version", appVersion);
  optional("Update version", updateVersion);
  optional("Staging path", stagingPath);
  line(QStringLiteral("Failure: ") + redactUpdateText(failureText(failure)));
  line(QString());
  line(QStringLiteral("Diagnostics:"));
  if (omittedEntryCount > 0)
    line(QStringLiteral("Entries omitted: %1 older entries").arg(omittedEntryCount));
  for (const UpdateDiagnosticEntry &entry : entries) {
    line(QStringLiteral("[%1] %2 %3: %4")
             .arg(formatIsoInstant(entry.time), QString::fromLatin1(levelName(entry.level)),
                  QString::fromLatin1(stageName(entry.stage)), redactUpdateText(entry.message)));
    if (entry.error)
      line(QStringLiteral("  Error: ") + redactUpdateText(failureText(entry.error)));
  }
  while (!text.isEmpty() && text.back().isSpace())
    text.chop(1);
  return text;
}

UpdateDiagnosticsRecorder::UpdateDiagnosticsRecorder(QString platform, Clock clock)
    : m_platform(std::move(platform)), m_clock(std::move(clock)) {
  if (!m_clock)
    m_clock = [] { return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()); };
}

void UpdateDiagnosticsRecorder::record(UpdateDiagnosticLevel level, const QString &message,
                                       UpdateDiagnosticStage stage, std::exception_ptr error) {
  if (m_entries.size() >= capacity) {
    m_entries.removeFirst();
    ++m_dropped;
  }
  m_entries.append(UpdateDiagnosticEntry{m_clock(), stage, level, message, std::move(error)});
}

void UpdateDiagnosticsRecorder::clear() {
  m_entries.clear();
  m_dropped = 0;
}

UpdateProblemReport
UpdateDiagnosticsRecorder::buildReport(const std::optional<QString> &appVersion, std::exception_ptr failure,
                                       const std::optional<QString> &stagingPath,
                                       const std::optional<QString> &updateVersion) const {
  UpdateProblemReport report;
  report.generatedAt = m_clock();
  report.packageVersion = QStringLiteral("3.2.3");
  report.platform = m_platform;
  report.channel = QStringLiteral("stable");
  const qsizetype keep = std::min(capacity, m_entries.size());
  report.entries = m_entries.mid(m_entries.size() - keep);
  report.omittedEntryCount = m_dropped + (m_entries.size() - keep);
  report.appVersion = appVersion;
  report.updateVersion = updateVersion;
  report.stagingPath = stagingPath;
  report.failure = std::move(failure);
  return report;
}

std::optional<QString> getLocalizedString(const std::optional<QString> &text, const QStringList &values) {
  if (!text)
    return std::nullopt;
  QString out = *text;
  qsizetype from = 0;
  for (const QString &value : values) {
    const qsizetype at = out.indexOf(QLatin1String("{}"), from);
    if (at < 0)
      break;
    out.replace(at, 2, value);
    from = at + value.size();
  }
  return out;
}

QString formatDesktopUpdateDateTime(Instant instant) {
  using namespace std::chrono;
  const sys_days days = floor<std::chrono::days>(instant);
  const year_month_day date(days);
  const auto time = duration_cast<minutes>(instant - days);
  return QStringLiteral("%1-%2-%3 %4:%5 UTC")
      .arg(static_cast<int>(date.year()), 4, 10, QLatin1Char('0'))
      .arg(static_cast<unsigned>(date.month()), 2, 10, QLatin1Char('0'))
      .arg(static_cast<unsigned>(date.day()), 2, 10, QLatin1Char('0'))
      .arg(time.count() / 60, 2, 10, QLatin1Char('0'))
      .arg(time.count() % 60, 2, 10, QLatin1Char('0'));
}

} // namespace tessary
