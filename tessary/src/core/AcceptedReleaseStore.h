// The highest release this installation has seen in a verified feed, per platform and channel.
// A later feed that offers less is an old signed feed played back to hide a newer release.
#pragma once

#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>

namespace tessary {

struct AcceptedRelease {
  QString version;
  std::optional<std::int64_t> buildNumber;
};

class AcceptedReleaseStore {
public:
  virtual ~AcceptedReleaseStore() = default;
  virtual std::optional<AcceptedRelease> highest(const QString &platform, const QString &channel) const = 0;
  virtual void record(const QString &platform, const QString &channel, const AcceptedRelease &release) = 0;
};

// Held for the life of the process; the application's file-backed store comes later.
class MemoryAcceptedReleaseStore : public AcceptedReleaseStore {
public:
  std::optional<AcceptedRelease> highest(const QString &platform, const QString &channel) const override {
    const auto it = m_releases.constFind(platform + QLatin1Char('\n') + channel);
    if (it == m_releases.constEnd())
      return std::nullopt;
    return *it;
  }
  void record(const QString &platform, const QString &channel, const AcceptedRelease &release) override {
    m_releases.insert(platform + QLatin1Char('\n') + channel, release);
  }

private:
  QHash<QString, AcceptedRelease> m_releases;
};

} // namespace tessary
