// The core's test hooks, read once from the environment:
//  AMBREL_CORE_TRACE   "1": one line per call on stderr; any other value: a file to append to.
//  AMBREL_CORE_FAULTS  rules "id:when:text" separated by ';' (see core/README.md).
#pragma once

#include "Dispatcher.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace core {

struct FaultRule {
  enum class When { Before, After, Delay, Fault, Hold };
  When when;
  std::string text;
  std::chrono::milliseconds delay{0};
};

class TestHooks {
public:
  TestHooks(const char *trace, const char *faults);
  ~TestHooks();

  bool tracing() const { return m_traceFile != nullptr; }
  void trace(const FunctionInfo &info, int64_t port, const uint8_t *args, size_t len);
  const std::vector<FaultRule> *rulesFor(int32_t id) const;

  // One call's arguments as a trace line: texts quoted, byte strings as their length only,
  // and texts whose name says secret or password also as their length only.
  static std::string describeCall(const FunctionInfo &info, int64_t port, const uint8_t *args, size_t len);
  static std::map<int32_t, std::vector<FaultRule>> parseFaults(const std::string &spec,
                                                               std::string *problems);

private:
  std::FILE *m_traceFile = nullptr;
  bool m_ownsFile = false;
  std::mutex m_traceMutex;
  std::map<int32_t, std::vector<FaultRule>> m_faults;
};

} // namespace core
