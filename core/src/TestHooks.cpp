/*
 * Turns two text settings into test aids for the dispatcher: a trace line for each call with its
 * arguments decoded, and rules that change how chosen functions answer. The constructor parses
 * both, after which the rules are only read and need no lock, while trace lines are written under
 * a mutex. Decoding follows type names: parseFields splits a function's argument description, and
 * formatValue reads each value from the wire in that order, going into lists, optionals and
 * records.
 */
#include "TestHooks.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace core {

namespace {

struct Field {
  std::string type;
  std::string name;
};

// Splits "text name; list<int32> ids" into the pairs text/name and list<int32>/ids. The type ends
// at the first space, so it can't contain one; blank pieces are skipped, and a piece without a
// space gets an empty name.
std::vector<Field> parseFields(const char *spec) {
  std::vector<Field> out;
  std::string s(spec);
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find(';', start);
    if (end == std::string::npos)
      end = s.size();
    std::string part = s.substr(start, end - start);
    size_t a = part.find_first_not_of(' ');
    size_t b = part.find_last_not_of(' ');
    if (a != std::string::npos) {
      part = part.substr(a, b - a + 1);
      size_t sp = part.find(' ');
      out.push_back(Field{part.substr(0, sp), sp == std::string::npos ? std::string() : part.substr(sp + 1)});
    }
    start = end + 1;
  }
  return out;
}

// Built once, on first use. Enumerations expand to nothing here, so formatValue doesn't find them
// and reads them in its last branch.
const std::map<std::string, std::vector<Field>> &recordTable() {
  static const std::map<std::string, std::vector<Field>> table = [] {
    std::map<std::string, std::vector<Field>> t;
#define AMBREL_RECORD(name, fields) t[#name] = parseFields(fields);
#define AMBREL_ENUM(name, values)
#include "bridge/CoreRecords.def"
#undef AMBREL_RECORD
#undef AMBREL_ENUM
    return t;
  }();
  return table;
}

// Ignores case, so "newPassword" matches. A text field that has to stay out of the trace needs one
// of these words in its name.
bool isSecretName(const std::string &name) {
  std::string lower;
  for (char c : name)
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("secret") != std::string::npos || lower.find("password") != std::string::npos ||
         lower.find("legacykey") != std::string::npos;
}

// The limit counts input bytes before escaping: a text of 250 bytes shows its first 200 and then
// "...". A newline comes out as \x0a, which keeps a call on one line.
void quote(const std::string &s, std::string &out) {
  constexpr size_t kMax = 200;
  out += '"';
  for (size_t i = 0; i < s.size() && i < kMax; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (s.size() > kMax)
    out += "...";
  out += '"';
}

// Each branch must read exactly the bytes of its type, even when the value isn't shown, or every
// later field would be read from the wrong place. A failed read throws through to describeCall.
void formatValue(const std::string &type, const std::string &name, WireReader &r, std::string &out) {
  if (type == "text") {
    std::string s = r.text();
    if (isSecretName(name))
      out += "text[" + std::to_string(s.size()) + "]";
    else
      quote(s, out);
  } else if (type == "bytes") {
    out += "bytes[" + std::to_string(r.bytes().size()) + "]";
  } else if (type == "flag") {
    out += r.flag() ? "true" : "false";
  } else if (type == "uint16") {
    out += std::to_string(r.u16());
  } else if (type == "uint32") {
    out += std::to_string(r.u32());
  } else if (type == "uint64") {
    out += std::to_string(r.u64());
  } else if (type == "int32") {
    out += std::to_string(r.i32());
  } else if (type == "int64") {
    out += std::to_string(r.i64());
  } else if (type.rfind("list<", 0) == 0) {
    // For "list<int32>", 11 characters long, this takes 5 characters from position 5, giving
    // "int32". Items are formatted under the list's own name, so a secret list hides each text in
    // it.
    const std::string item = type.substr(5, type.size() - 6);
    size_t n = r.count(1);
    out += "[";
    for (size_t i = 0; i < n; ++i) {
      if (i)
        out += ", ";
      formatValue(item, name, r, out);
    }
    out += "]";
  } else if (type.rfind("optional<", 0) == 0) {
    if (r.present())
      formatValue(type.substr(9, type.size() - 10), name, r, out);
    else
      out += "absent";
  } else if (auto it = recordTable().find(type); it != recordTable().end()) {
    out += type + "{";
    bool first = true;
    // Fields of a record are judged by their own names, not by the name of the record argument.
    for (const auto &f : it->second) {
      if (!first)
        out += ", ";
      first = false;
      out += f.name + "=";
      formatValue(f.type, f.name, r, out);
    }
    out += "}";
  } else {
    out += type + " " + std::to_string(r.i32()); // an enumeration index
  }
}

std::string trim(const std::string &s) {
  size_t a = s.find_first_not_of(" \t");
  size_t b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

} // namespace

// Arguments that break off midway still give a line: the fields read so far stay, followed by the
// reader's message. Bytes left over after the last field are reported by count.
std::string TestHooks::describeCall(const FunctionInfo &info, int64_t port, const uint8_t *args, size_t len) {
  std::string line = "ambrel-core call " + std::to_string(info.id) + " " + info.name +
                     " port=" + std::to_string(port) + " (";
  WireReader r(args, len);
  bool first = true;
  try {
    for (const auto &f : parseFields(info.args)) {
      if (!first)
        line += ", ";
      first = false;
      line += f.name + "=";
      formatValue(f.type, f.name, r, line);
    }
    if (!r.atEnd())
      line += (first ? "" : ", ") + std::string("+") + std::to_string(r.remaining()) + " extra bytes";
  } catch (const platform::bridge::WireError &e) {
    line += std::string(first ? "" : ", ") + "malformed arguments: " + e.what();
  }
  line += ")";
  return line;
}

// Reads entries of the form id:when:text, separated by semicolons. "12:delay:50; 12:after:lost"
// gives function 12 two rules in that order. Only the first two colons split, so the text may
// contain more of them but no semicolon. A bad entry is skipped and noted in problems, if given,
// and the rest still apply.
std::map<int32_t, std::vector<FaultRule>> TestHooks::parseFaults(const std::string &spec,
                                                                 std::string *problems) {
  std::map<int32_t, std::vector<FaultRule>> out;
  size_t start = 0;
  while (start <= spec.size()) {
    size_t end = spec.find(';', start);
    if (end == std::string::npos)
      end = spec.size();
    const std::string entry = trim(spec.substr(start, end - start));
    start = end + 1;
    if (entry.empty())
      continue;
    const size_t c1 = entry.find(':');
    const size_t c2 = c1 == std::string::npos ? std::string::npos : entry.find(':', c1 + 1);
    char *numEnd = nullptr;
    const long id = c1 == std::string::npos ? 0 : std::strtol(entry.c_str(), &numEnd, 10);
    const std::string when =
        c2 == std::string::npos ? std::string() : trim(entry.substr(c1 + 1, c2 - c1 - 1));
    const std::string text = c2 == std::string::npos ? std::string() : entry.substr(c2 + 1);
    FaultRule rule{FaultRule::When::Before, text, {}};
    // The number must end right at the first colon, so "12x:before:t" is refused. The test of c2
    // comes first because c1 is only usable as an offset once both colons were found.
    bool ok = c2 != std::string::npos && numEnd == entry.c_str() + c1 && id > 0;
    if (when == "before")
      rule.when = FaultRule::When::Before;
    else if (when == "after")
      rule.when = FaultRule::When::After;
    else if (when == "fault")
      rule.when = FaultRule::When::Fault;
    else if (when == "delay" || when == "hold") {
      rule.when = when == "delay" ? FaultRule::When::Delay : FaultRule::When::Hold;
      char *msEnd = nullptr;
      const long ms = std::strtol(text.c_str(), &msEnd, 10);
      // The whole text has to be a number that isn't negative: "0" passes, "50ms" doesn't.
      ok = ok && !text.empty() && *msEnd == 0 && ms >= 0;
      rule.delay = std::chrono::milliseconds(ms);
    } else
      ok = false;
    if (!ok) {
      if (problems)
        *problems += "ambrel-core: ignoring the fault rule \"" + entry + "\"\n";
      continue;
    }
    out[static_cast<int32_t>(id)].push_back(rule);
  }
  return out;
}

// A trace value of "1" writes to standard error; any other non-empty value is a file to append to.
// Only a file opened here is marked as owned, so the destructor leaves standard error open.
TestHooks::TestHooks(const char *trace, const char *faults) {
  if (trace && *trace) {
    if (std::strcmp(trace, "1") == 0) {
      m_traceFile = stderr;
    } else {
      m_traceFile = std::fopen(trace, "a");
      m_ownsFile = m_traceFile != nullptr;
      if (!m_traceFile)
        std::fprintf(stderr, "ambrel-core: cannot open the trace file %s\n", trace);
    }
  }
  if (faults && *faults) {
    std::string problems;
    m_faults = parseFaults(faults, &problems);
    if (!problems.empty())
      std::fputs(problems.c_str(), stderr);
  }
}

TestHooks::~TestHooks() {
  if (m_ownsFile)
    std::fclose(m_traceFile);
}

// Needs an open trace file, so callers ask tracing() first. The line is built before the lock is
// taken, and flushing each one keeps it if the process ends abruptly.
void TestHooks::trace(const FunctionInfo &info, int64_t port, const uint8_t *args, size_t len) {
  const std::string line = describeCall(info, port, args, len) + "\n";
  std::lock_guard lock(m_traceMutex);
  std::fputs(line.c_str(), m_traceFile);
  std::fflush(m_traceFile);
}

// Points into m_faults, which doesn't change after construction, so execute can keep pointers to
// single rules for the length of a call.
const std::vector<FaultRule> *TestHooks::rulesFor(int32_t id) const {
  auto it = m_faults.find(id);
  return it == m_faults.end() ? nullptr : &it->second;
}

} // namespace core
