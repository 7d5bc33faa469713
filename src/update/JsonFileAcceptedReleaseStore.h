// The highest release seen in an accepted feed, kept across starts in
// "<folder>/feed-state-<channel>.json" as {"<platform>": {"version": …, "buildNumber": …}}.
#pragma once

#include "core/AcceptedReleaseStore.h"

namespace tallowmark {

class JsonFileAcceptedReleaseStore : public tessary::AcceptedReleaseStore {
public:
  explicit JsonFileAcceptedReleaseStore(QString folder);

  QString fileFor(const QString &channel) const;

  // A file that cannot be read counts as nothing seen: refusing every feed for good would
  // leave the installation without updates.
  std::optional<tessary::AcceptedRelease> highest(const QString &platform, const QString &channel) const override;
  void record(const QString &platform, const QString &channel, const tessary::AcceptedRelease &release) override;

private:
  QString m_folder;
};

} // namespace tallowmark
