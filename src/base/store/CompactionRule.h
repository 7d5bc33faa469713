// When a change is written as a whole text instead of a journal line: once the journal has
// passed both the floor and textShare times the bytes a whole write would rewrite, which are
// the text's from the first part that changes to its end (rewriteBytes). A whole write costs
// those bytes and what the journal added once more, so an added record costs its line and
// its stored object, and its share of the rewritten bytes: with a floor of four parts about
// an eighth of its line while only the last parts change (they are half a part on average),
// and at most its line again (a share of 1) when the head changed. A lower floor or share
// writes more, a higher one keeps more to replay at load.
#pragma once

#include "TextParts.h"

#include <algorithm>
#include <cstddef>
#include <optional>

namespace tallowmark {

struct CompactionRule {
  size_t floorBytes = 4 * textparts::kPartBytes;
  double textShare = 1.0;

  bool due(size_t journalBytes, size_t rewriteBytes) const {
    return journalBytes > floorBytes && double(journalBytes) > textShare * double(rewriteBytes);
  }

  // What a whole write of a text of textBytes writes when its first unchangedBytes are those
  // of the text on disk: the parts from the one that holds the first change on.
  static size_t rewriteBytes(size_t textBytes, size_t unchangedBytes) {
    const size_t kept = std::min(unchangedBytes, textBytes) / textparts::kPartBytes * textparts::kPartBytes;
    return textBytes - kept;
  }

  // The rule in force.
  static CompactionRule current();
  // Test seam: other thresholds until reset (none: the defaults).
  static void setForTesting(std::optional<CompactionRule> rule);
};

} // namespace tallowmark
