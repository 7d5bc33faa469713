/*
 * Keeps one process-wide rule override behind a mutex; without one, current returns the defaults
 * of a freshly built CompactionRule.
 */
#include "CompactionRule.h"

#include <mutex>

namespace tallowmark {

namespace {
std::mutex g_mutex;
std::optional<CompactionRule> g_rule;
} // namespace

CompactionRule CompactionRule::current() {
  std::lock_guard lock(g_mutex);
  return g_rule.value_or(CompactionRule{});
}

void CompactionRule::setForTesting(std::optional<CompactionRule> rule) {
  std::lock_guard lock(g_mutex);
  g_rule = rule;
}

} // namespace tallowmark
