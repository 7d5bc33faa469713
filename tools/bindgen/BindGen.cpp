// Writes the bindings of the native core and the core's function ids from the function and
// record tables, so that a core function is added by one row of CoreFunctions.def.
//
//   ambrel_bindgen <CoreFunctions.def> <CoreRecords.def> <FixedArguments.def> <output folder>
//
// Writes <output>/ambrel/bindings/{Records.h, CoreLibApi.h/.cpp, CoreLibApiImpl.h/.cpp,
// Operations.h/.cpp} and <output>/core/FunctionIds.h. A file whose text would not change is
// left alone, so nothing that includes it is rebuilt.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Param {
  std::string type; // table spelling: "text", "list<PeerInfo>", ...
  std::string name;
};

struct Function {
  int id = 0;
  std::string module, name, result;
  std::vector<Param> args;
  bool hasErrorDecoder = false;
  bool isStream() const { return result.rfind("stream<", 0) == 0; }
  std::string streamItem() const { return result.substr(7, result.size() - 8); }
};

struct Record {
  std::string name;
  std::vector<Param> fields;
};

struct Enum {
  std::string name;
  std::vector<std::string> values;
};

struct Fixed {
  std::string argument, value;
};

struct Tables {
  std::vector<Function> functions;
  std::vector<Record> records;
  std::vector<Enum> enums;
  std::map<std::string, std::vector<Fixed>> fixed; // function name -> fixed arguments
};

[[noreturn]] void fail(const std::string &where, const std::string &what) {
  throw std::runtime_error(where + ": " + what);
}

std::string trim(const std::string &s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos)
    return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string unquote(const std::string &s, const std::string &where) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"')
    fail(where, "expected a quoted text, got " + s);
  return s.substr(1, s.size() - 2);
}

// The arguments of one macro row `NAME(a, "b; c", f(x, y))`, split at top-level commas.
std::vector<std::string> macroArgs(const std::string &line, const std::string &where) {
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open)
    fail(where, "not a table row");
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  bool quoted = false;
  for (size_t i = open + 1; i < close; ++i) {
    const char c = line[i];
    if (quoted) {
      cur += c;
      if (c == '\\' && i + 1 < close)
        cur += line[++i];
      else if (c == '"')
        quoted = false;
      continue;
    }
    if (c == '"')
      quoted = true;
    else if (c == '(')
      ++depth;
    else if (c == ')')
      --depth;
    if (c == ',' && depth == 0) {
      out.push_back(trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(trim(cur));
  return out;
}

// "text folder; bytes entry" -> {text folder}, {bytes entry}
std::vector<Param> params(const std::string &text, const std::string &where) {
  std::vector<Param> out;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ';')) {
    part = trim(part);
    if (part.empty())
      continue;
    const auto space = part.find_last_of(" \t");
    if (space == std::string::npos)
      fail(where, "a parameter without a name: " + part);
    out.push_back({trim(part.substr(0, space)), trim(part.substr(space + 1))});
  }
  return out;
}

// Each row of a table file is one line starting with its macro name; comments and blank lines
// are skipped.
void readRows(const std::string &path, const std::function<void(const std::string &, const std::string &,
                                                                const std::vector<std::string> &)> &row) {
  std::ifstream in(path);
  if (!in)
    fail(path, "cannot be read");
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    line = trim(line);
    if (line.empty() || line.rfind("//", 0) == 0)
      continue;
    const std::string where = path + ":" + std::to_string(number);
    const auto open = line.find('(');
    if (open == std::string::npos)
      fail(where, "not a table row");
    row(trim(line.substr(0, open)), where, macroArgs(line, where));
  }
}

Tables readTables(const std::string &functions, const std::string &records, const std::string &fixed) {
  Tables t;
  readRows(functions, [&](const std::string &macro, const std::string &where, const auto &a) {
    if (macro != "AMBREL_FN" || a.size() != 6)
      fail(where, "expected AMBREL_FN(id, module, name, args, result, err)");
    Function f;
    f.id = std::stoi(a[0]);
    f.module = a[1];
    f.name = a[2];
    f.args = params(unquote(a[3], where), where);
    f.result = unquote(a[4], where);
    f.hasErrorDecoder = a[5] != "0";
    t.functions.push_back(f);
  });
  readRows(records, [&](const std::string &macro, const std::string &where, const auto &a) {
    if (macro == "AMBREL_RECORD" && a.size() == 2)
      t.records.push_back({a[0], params(unquote(a[1], where), where)});
    else if (macro == "AMBREL_ENUM" && a.size() == 2) {
      Enum e{a[0], {}};
      std::stringstream in(unquote(a[1], where));
      for (std::string v; in >> v;)
        e.values.push_back(v);
      t.enums.push_back(e);
    } else
      fail(where, "expected AMBREL_RECORD(name, fields) or AMBREL_ENUM(name, values)");
  });
  readRows(fixed, [&](const std::string &macro, const std::string &where, const auto &a) {
    if (macro != "AMBREL_FIXED" || a.size() != 3)
      fail(where, "expected AMBREL_FIXED(function, argument, value)");
    t.fixed[a[0]].push_back({a[1], a[2]});
  });

  std::set<int> ids;
  std::set<std::string> names;
  for (const auto &f : t.functions) {
    if (!ids.insert(f.id).second)
      fail(functions, "function id " + std::to_string(f.id) + " appears twice");
    if (!names.insert(f.name).second)
      fail(functions, "function " + f.name + " appears twice");
  }
  // A plain pair, not a structured binding: clang 14 cannot capture a binding in a lambda.
  for (const auto &entry : t.fixed) {
    const std::string &name = entry.first;
    const std::vector<Fixed> &list = entry.second;
    const auto f = std::find_if(t.functions.begin(), t.functions.end(),
                                [&](const Function &x) { return x.name == name; });
    if (f == t.functions.end())
      fail(fixed, "no function " + name);
    for (const auto &x : list)
      if (std::none_of(f->args.begin(), f->args.end(), [&](const Param &p) { return p.name == x.argument; }))
        fail(fixed, name + " has no argument " + x.argument);
  }
  return t;
}

// ---- C++ spelling ------------------------------------------------------------------------

class Types {
public:
  explicit Types(const Tables &t) {
    for (const auto &r : t.records)
      m_records.insert(r.name);
    for (const auto &e : t.enums)
      m_enums.insert(e.name);
  }

  std::string cpp(const std::string &t) const {
    static const std::map<std::string, std::string> plain = {
        {"text", "QString"},   {"bytes", "QByteArray"}, {"flag", "bool"},
        {"uint16", "quint16"}, {"uint32", "quint32"},   {"uint64", "quint64"},
        {"int32", "qint32"},   {"int64", "qint64"},     {"none", "void"},
    };
    if (auto it = plain.find(t); it != plain.end())
      return it->second;
    if (t == "list<text>")
      return "QStringList";
    if (auto inner = wrapped(t, "list<"); !inner.empty())
      return "QList<" + cpp(inner) + ">";
    if (auto inner = wrapped(t, "optional<"); !inner.empty())
      return "std::optional<" + cpp(inner) + ">";
    if (m_records.count(t) || m_enums.count(t))
      return t;
    throw std::runtime_error("unknown type " + t);
  }

  // Scalars travel by value; everything else by const reference.
  bool scalar(const std::string &t) const {
    static const std::set<std::string> s = {"flag", "uint16", "uint32", "uint64", "int32", "int64"};
    return s.count(t) || m_enums.count(t);
  }

  std::string constRef(const std::string &t) const { return scalar(t) ? cpp(t) : "const " + cpp(t) + " &"; }

  // The record names a type mentions, for the order in which records are declared.
  std::vector<std::string> recordsIn(const std::string &t) const {
    if (m_records.count(t))
      return {t};
    for (const char *w : {"list<", "optional<"})
      if (auto inner = wrapped(t, w); !inner.empty())
        return recordsIn(inner);
    return {};
  }

  bool isEnum(const std::string &t) const { return m_enums.count(t) != 0; }

private:
  static std::string wrapped(const std::string &t, const std::string &prefix) {
    if (t.rfind(prefix, 0) == 0 && t.back() == '>')
      return t.substr(prefix.size(), t.size() - prefix.size() - 1);
    return {};
  }
  std::set<std::string> m_records, m_enums;
};

std::string pascal(const std::string &s) {
  std::string out;
  bool up = true;
  for (char c : s) {
    if (c == '_') {
      up = true;
      continue;
    }
    out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    up = false;
  }
  return out;
}

std::string apiName(const Function &f) {
  return "coreApi" + pascal(f.module) + pascal(f.name);
}

std::string apiResult(const Function &f, const Types &types) {
  if (f.isStream())
    return "std::shared_ptr<EventStream<" + types.cpp(f.streamItem()) + ">>";
  return "QCoro::Task<" + types.cpp(f.result) + ">";
}

// A stream's only wire argument is its sink, which the bridge fills in.
std::vector<Param> apiArgs(const Function &f) {
  return f.isStream() ? std::vector<Param>{} : f.args;
}

std::string join(const std::vector<std::string> &parts, const std::string &sep) {
  std::string out;
  for (const auto &p : parts)
    out += (out.empty() ? "" : sep) + p;
  return out;
}

const char *const kBanner =
    "// Generated by tools/bindgen from platform/bridge/CoreFunctions.def and CoreRecords.def.\n"
    "// Do not edit: change the tables.\n";

// ---- the files ---------------------------------------------------------------------------

std::string recordsHeader(const Tables &t, const Types &types) {
  std::ostringstream o;
  o << kBanner
    << "// The value records that travel between the bindings and the core, fields in wire order;\n"
    << "// records compare and hash by content.\n"
    << "#pragma once\n\n#include <QByteArray>\n#include <QHashFunctions>\n#include <QList>\n#include "
       "<QString>\n"
    << "#include <QStringList>\n\n#include <cstddef>\n#include <optional>\n#include <tuple>\n"
    << "#include <type_traits>\n\nnamespace ambrel {\n\n";
  for (const auto &e : t.enums) {
    o << "enum class " << e.name << " {\n";
    for (const auto &v : e.values)
      o << "  " << v << ",\n";
    o << "};\n\n";
  }
  // A record is declared after the records it holds.
  std::set<std::string> done;
  std::vector<const Record *> order;
  std::function<void(const Record &)> visit = [&](const Record &r) {
    if (!done.insert(r.name).second)
      return;
    for (const auto &f : r.fields)
      for (const auto &dep : types.recordsIn(f.type))
        for (const auto &x : t.records)
          if (x.name == dep)
            visit(x);
    order.push_back(&r);
  };
  for (const auto &r : t.records)
    visit(r);
  for (const Record *r : order) {
    o << "struct " << r->name << " {\n";
    for (const auto &f : r->fields) {
      o << "  " << types.cpp(f.type) << " " << f.name;
      if (f.type == "flag")
        o << " = false";
      else if (types.scalar(f.type) && !types.isEnum(f.type))
        o << " = 0";
      for (const auto &e : t.enums)
        if (e.name == f.type)
          o << " = " << e.name << "::" << e.values.front();
      o << ";\n";
    }
    o << "  bool operator==(const " << r->name << " &) const = default;\n};\n\n";
  }
  o << "namespace codec {\n\n"
    << "// The fields of each record in wire order, with their names.\n"
    << "template <typename R> struct RecordFields;\n"
    << "// The name and the number of members of each enumeration.\n"
    << "template <typename E> struct EnumInfo;\n\n";
  for (const auto &e : t.enums)
    o << "template <> struct EnumInfo<" << e.name << "> {\n  static constexpr const char *name = \"" << e.name
      << "\";\n  static constexpr int count = " << e.values.size() << ";\n};\n\n";
  for (const Record *r : order) {
    std::vector<std::string> names, members;
    for (const auto &f : r->fields) {
      names.push_back(f.name);
      members.push_back("r." + f.name);
    }
    o << "template <> struct RecordFields<" << r->name << "> {\n"
      << "  static constexpr const char *name = \"" << r->name << "\";\n"
      << "  static constexpr const char *names = \"" << join(names, ", ") << "\";\n"
      << "  static auto tie(" << r->name << " &r) { return std::tie(" << join(members, ", ") << "); }\n"
      << "  static auto tie(const " << r->name << " &r) { return std::tie(" << join(members, ", ") << "); }\n"
      << "};\n\n";
  }
  o << R"(template <typename T, typename = void> struct IsRecord : std::false_type {};
template <typename T> struct IsRecord<T, std::void_t<decltype(RecordFields<T>::name)>> : std::true_type {};

template <typename T> size_t hashValue(const T &v, size_t seed) {
  if constexpr (std::is_enum_v<T>)
    return qHash(static_cast<int>(v), seed);
  else if constexpr (IsRecord<T>::value)
    return std::apply(
        [seed](const auto &...f) {
          size_t h = seed;
          ((h = QtPrivate::QHashCombine{}(h, hashValue(f, 0))), ...);
          return h;
        },
        RecordFields<T>::tie(v));
  else if constexpr (requires { v.has_value(); })
    return v ? QtPrivate::QHashCombine{}(seed + 1, hashValue(*v, 0)) : seed;
  else if constexpr (requires {
                       v.begin();
                       typename T::value_type;
                     } &&
                     !std::is_same_v<T, QString> && !std::is_same_v<T, QByteArray>) {
    size_t h = seed;
    for (const auto &item : v)
      h = QtPrivate::QHashCombine{}(h, hashValue(item, 0));
    return h;
  } else
    return qHash(v, seed);
}

} // namespace codec

)";
  for (const Record *r : order)
    o << "inline size_t qHash(const " << r->name
      << " &r, size_t seed = 0) {\n  return codec::hashValue(r, seed);\n}\n";
  o << "\n} // namespace ambrel\n";
  return o.str();
}

std::string signature(const Function &f, const Types &types, bool names, const std::string &cls = {}) {
  std::vector<std::string> ps;
  for (const auto &a : apiArgs(f))
    ps.push_back(types.cpp(a.type) + (names ? " " + a.name : ""));
  return apiResult(f, types) + " " + (cls.empty() ? "" : cls + "::") + apiName(f) + "(" + join(ps, ", ") +
         ")";
}

std::string apiHeader(const Tables &t, const Types &types) {
  std::ostringstream o;
  o << kBanner << R"(// The abstract interface of the core: one asynchronous method per core function, named
// coreApi<Module><Function>, parameters in wire order (the fixed arguments included).
//
// Every method has a default that fails with FaultError "... is not scripted", so a scripted
// core in a test overrides only what it needs; the real implementation (CoreLibApiImpl)
// overrides all of them. Parameters are taken by value: an override that is a coroutine may
// use them after it suspends.
#pragma once

#include "ambrel/bindings/EventStream.h"
#include "ambrel/bindings/Records.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace ambrel {

class CoreLibApi {
public:
  virtual ~CoreLibApi() = default;

)";
  for (const auto &f : t.functions)
    o << "  // " << f.id << "\n  virtual " << signature(f, types, true) << ";\n";
  o << "};\n\n} // namespace ambrel\n";
  return o.str();
}

std::string apiSource(const Tables &t, const Types &types) {
  std::ostringstream o;
  o << kBanner << R"(#include "ambrel/bindings/CoreLibApi.h"

#include "ambrel/bindings/Errors.h"

namespace ambrel {

namespace {

template <typename T> QCoro::Task<T> notScripted(const char *name) {
  throw FaultError(std::string(name) + " is not scripted");
  if constexpr (std::is_void_v<T>)
    co_return;
  else
    co_return T{};
}

} // namespace

)";
  for (const auto &f : t.functions) {
    o << signature(f, types, false, "CoreLibApi") << " {\n";
    if (f.isStream())
      o << "  throw FaultError(std::string(\"" << apiName(f) << " is not scripted\"));\n";
    else
      o << "  return notScripted<" << types.cpp(f.result) << ">(\"" << apiName(f) << "\");\n";
    o << "}\n\n";
  }
  o << "} // namespace ambrel\n";
  return o.str();
}

std::string implHeader(const Tables &t, const Types &types) {
  std::ostringstream o;
  o << kBanner
    << R"(// The real core API: every method encodes its arguments into a library buffer and dispatches
// them by function id.
#pragma once

#include "ambrel/bindings/CoreLibApi.h"
#include "ambrel/bindings/CoreLibApiImplPlatform.h"

namespace ambrel {

class CoreLibApiImpl : public CoreLibApi, public CoreLibApiImplPlatform {
public:
  using CoreLibApiImplPlatform::CoreLibApiImplPlatform;

)";
  for (const auto &f : t.functions)
    o << "  " << signature(f, types, true) << " override;\n";
  o << "};\n\n} // namespace ambrel\n";
  return o.str();
}

std::string implSource(const Tables &t, const Types &types) {
  std::ostringstream o;
  o << kBanner << "#include \"ambrel/bindings/CoreLibApiImpl.h\"\n\nnamespace ambrel {\n\n";
  for (const auto &f : t.functions) {
    o << signature(f, types, true, "CoreLibApiImpl") << " {\n";
    if (f.isStream()) {
      o << "  return openStream<" << types.cpp(f.streamItem()) << ">(" << f.id << ");\n";
    } else {
      std::vector<std::string> args = {std::to_string(f.id), f.hasErrorDecoder ? "true" : "false"};
      for (const auto &a : f.args)
        args.push_back(a.name);
      o << "  return call<" << types.cpp(f.result) << ">(" << join(args, ", ") << ");\n";
    }
    o << "}\n\n";
  }
  o << "} // namespace ambrel\n";
  return o.str();
}

std::vector<std::string> modulesOf(const Tables &t) {
  std::set<std::string> s;
  for (const auto &f : t.functions)
    s.insert(f.module);
  return {s.begin(), s.end()};
}

const Fixed *fixedArg(const Tables &t, const Function &f, const std::string &arg) {
  auto it = t.fixed.find(f.name);
  if (it == t.fixed.end())
    return nullptr;
  for (const auto &x : it->second)
    if (x.argument == arg)
      return &x;
  return nullptr;
}

std::string operation(const Tables &t, const Function &f, const Types &types) {
  std::vector<std::string> ps;
  for (const auto &a : apiArgs(f))
    if (!fixedArg(t, f, a.name))
      ps.push_back(types.constRef(a.type) + (types.scalar(a.type) ? " " : "") + a.name);
  return apiResult(f, types) + " " + f.name + "(" + join(ps, ", ") + ")";
}

std::string operationsHeader(const Tables &t, const Types &types) {
  std::ostringstream o;
  o << kBanner
    << R"(// The callable core operations, one per core function, in the modules of the core. Parameters
// are in the core's wire order, without the fixed arguments of FixedArguments.def. The result
// is a task that completes on the UI thread.
#pragma once

#include "ambrel/bindings/EventStream.h"
#include "ambrel/bindings/Records.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace ambrel {

)";
  for (const auto &m : modulesOf(t)) {
    o << "namespace " << m << " {\n";
    for (const auto &f : t.functions)
      if (f.module == m)
        o << operation(t, f, types) << ";\n";
    o << "} // namespace " << m << "\n\n";
  }
  o << "} // namespace ambrel\n";
  return o.str();
}

std::string operationsSource(const Tables &t, const Types &types) {
  std::ostringstream o;
  o << kBanner << R"(#include "ambrel/bindings/Operations.h"

#include "ambrel/bindings/CoreLib.h"

namespace ambrel {

namespace detail {
static CoreLibApi &api() {
  return CoreLib::instance().api();
}
} // namespace detail

)";
  for (const auto &m : modulesOf(t)) {
    o << "namespace " << m << " {\n\n";
    for (const auto &f : t.functions) {
      if (f.module != m)
        continue;
      std::vector<std::string> args;
      for (const auto &a : apiArgs(f))
        args.push_back(fixedArg(t, f, a.name) ? fixedArg(t, f, a.name)->value : a.name);
      o << operation(t, f, types) << " {\n  return detail::api()." << apiName(f) << "(" << join(args, ", ")
        << ");\n}\n\n";
    }
    o << "} // namespace " << m << "\n\n";
  }
  o << "} // namespace ambrel\n";
  return o.str();
}

std::string functionIds(const Tables &t) {
  std::ostringstream o;
  o << kBanner
    << R"(// The core's function ids by name: a handler is registered as registerHandler(fn::msgSend, ...),
// so a number that names no function does not compile.
#pragma once

#include <cstdint>

namespace core {

struct FunctionId {
  int32_t value;
};

namespace fn {
)";
  for (const auto &f : t.functions)
    o << "inline constexpr FunctionId " << f.name << "{" << f.id << "};\n";
  o << "} // namespace fn\n\n// The functions whose result is a stream of events.\ninline constexpr bool "
       "isStreamFunction(int32_t id) {\n  return ";
  std::vector<std::string> streams;
  for (const auto &f : t.functions)
    if (f.isStream())
      streams.push_back("id == " + std::to_string(f.id));
  o << (streams.empty() ? "false" : join(streams, " || ")) << ";\n}\n\n} // namespace core\n";
  return o.str();
}

void writeIfChanged(const std::filesystem::path &path, const std::string &text) {
  std::filesystem::create_directories(path.parent_path());
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream old;
      old << in.rdbuf();
      if (old.str() == text)
        return;
    }
  }
  const auto tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush())
      fail(tmp, "cannot be written");
  }
  std::filesystem::rename(tmp, path);
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 5) {
    std::cerr << "usage: ambrel_bindgen CoreFunctions.def CoreRecords.def FixedArguments.def OUTPUT_DIR\n";
    return 2;
  }
  try {
    const Tables t = readTables(argv[1], argv[2], argv[3]);
    const Types types(t);
    const std::filesystem::path out(argv[4]);
    const auto b = out / "ambrel" / "bindings";
    writeIfChanged(b / "Records.h", recordsHeader(t, types));
    writeIfChanged(b / "CoreLibApi.h", apiHeader(t, types));
    writeIfChanged(b / "CoreLibApi.cpp", apiSource(t, types));
    writeIfChanged(b / "CoreLibApiImpl.h", implHeader(t, types));
    writeIfChanged(b / "CoreLibApiImpl.cpp", implSource(t, types));
    writeIfChanged(b / "Operations.h", operationsHeader(t, types));
    writeIfChanged(b / "Operations.cpp", operationsSource(t, types));
    writeIfChanged(out / "core" / "FunctionIds.h", functionIds(t));
  } catch (const std::exception &e) {
    std::cerr << "ambrel_bindgen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
