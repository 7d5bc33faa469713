/*
 * Checks that reading a JSON list in parts gives the same outcome as reading it in one pass. Each
 * text goes once through the plain reader, which sets the expected result, and then through the
 * reader in parts with several part counts. Both paths reduce what they saw to one comparable
 * value, either elements and end offset or a fault message, so a wrong split shows as a
 * difference.
 */
#include "tests/platform/ClockTestSupport.h"

#include "base/store/ListInParts.h"

#include <ostream>
#include <string>
#include <vector>

using namespace tallowmark;
using json::PullReader;

namespace {

// What a reading of the list gives: its elements as written and where the reader ends, or the
// fault (which discards what was read).
struct Reading {
  std::vector<std::string> elements;
  size_t end = 0;
  std::string fault;

  bool operator==(const Reading &) const = default;
};

// GoogleTest finds this by argument-dependent lookup; a failure prints the element count, not
// every element.
void PrintTo(const Reading &r, std::ostream *os) {
  *os << r.elements.size() << " elements, end " << r.end << ", fault \"" << r.fault << "\"";
}

Reading sequential(const std::string &text) {
  Reading out;
  PullReader r(text);
  try {
    r.eachMember([&](std::string_view) {
      r.eachElement([&] {
        if (r.kind() != PullReader::Kind::object)
          r.fail("not an object");
        out.elements.emplace_back(r.rawValue());
      });
      out.end = r.offset();
      r.skipValue();
    });
  } catch (const json::JsonError &e) {
    // Drops the elements gathered before the fault. The reading in parts joins its elements only
    // after success, so partial results would differ between the two.
    out = Reading{{}, 0, e.what()};
  }
  return out;
}

Reading inParts(const std::string &text, size_t parts) {
  Reading out;
  PullReader r(text);
  try {
    r.eachMember([&](std::string_view) {
      // One vector for each part, picked by the index k, keeps the parts' elements apart until
      // they are joined.
      std::vector<std::vector<std::string>> got(parts);
      const size_t used = json::readListInParts(r, parts, 1, [&](PullReader &p, size_t k) {
        // Must fail with the same words as the sequential reading, since fault texts are compared.
        if (p.kind() != PullReader::Kind::object)
          p.fail("not an object");
        got[k].emplace_back(p.rawValue());
      });
      // Joining by part index, not by the order the parts finished, restores the list's order.
      for (size_t k = 0; k < used; ++k)
        out.elements.insert(out.elements.end(), got[k].begin(), got[k].end());
      out.end = r.offset();
      r.skipValue();
    });
  } catch (const json::JsonError &e) {
    out = Reading{{}, 0, e.what()};
  }
  return out;
}

// Puts commas only between copies: "x" three times gives "x,x,x".
std::string repeated(const std::string &element, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += (i ? "," : "") + element;
  return out;
}

} // namespace

// Each text is an object whose first member is the list (read in parts) and whose second is
// anything after it. Whatever the parts' guesses hit, the result and the fault are those of
// reading the list from start to end.
TEST(ListInPartsTest, PartsReadWhatTheWholeListHolds) {
  // 15 bytes, so 40 copies with their 39 commas make 639 bytes to split.
  const std::string plain = R"({"a":"x","n":1})";
  const std::vector<std::pair<const char *, std::string>> cases = {
      {"plain objects", R"({"list":[)" + repeated(plain, 40) + R"(],"rest":0})"},
      {"texts holding the separator",
       R"({"list":[)" + repeated(R"({"a":"},{","b":"}, {\"a\":\"},{\"}"})", 40) + R"(],"rest":0})"},
      {"texts ending with the separator",
       R"({"list":[)" + repeated(R"({"a":"q},{"})", 60) + R"(],"rest":0})"},
      {"nested objects and lists",
       R"({"list":[)" + repeated(R"({"a":{"b":[{"c":1},{"d":2}]},"e":[]})", 30) + R"(],"rest":0})"},
      {"spaces around the commas", R"({"list":[ )" + repeated(" {\"a\":1} ", 40) + R"( ],"rest":0})"},
      {"separators only after the list",
       R"({"list":[{"a":1},{"a":2}],"rest":[)" + repeated(plain, 40) + "]}"},
      {"empty list", R"({"list":[],"rest":[)" + repeated(plain, 20) + "]}"},
      {"one element", R"({"list":[{"a":"},{"}],"rest":0})"},
      {"a fault in the middle",
       R"({"list":[)" + repeated(plain, 30) + R"(,{"a":tru},)" + repeated(plain, 30) + "]}"},
      {"an element that is not an object",
       R"({"list":[)" + repeated(plain, 30) + ",7," + repeated(plain, 30) + "]}"},
      {"a list without its end", R"({"list":[)" + repeated(plain, 40)},
      {"a text without its end", R"({"list":[)" + repeated(plain, 40) + R"(,{"a":"},{)"},
  };
  for (const auto &[name, text] : cases) {
    SCOPED_TRACE(name);
    const Reading whole = sequential(text);
    // The longest list has 61 elements, so 64 asks for more parts than there are elements in any
    // case.
    for (size_t parts : {1, 2, 3, 5, 8, 64}) {
      SCOPED_TRACE(parts);
      EXPECT_EQ(inParts(text, parts), whole);
    }
  }
}

int main(int argc, char **argv) {
  return tallowmark::testing::runAllTests(argc, argv);
}
