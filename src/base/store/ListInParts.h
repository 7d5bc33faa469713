// A long list of objects read in parts side by side, one thread each, for the stored texts of
// tens of megabytes that the application reads while the user waits.
//
// Each part after the first starts at a guess: the first "},{" after its share of the text. A
// guess holds when the part before it, read from a true start, arrives exactly there; the first
// part starts at the list itself, so every part is checked by the one before. When a guess
// does not hold (the "},{" was inside a text), the parts from it on are dropped and the part
// before reads on to the end of the list. So the result and the faults are those of reading
// the list from its start to its end, whatever the text.
#pragma once

#include "base/json/JsonPullReader.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

namespace tallowmark::json {

// The reader must be at the list. read(reader, part) reads one element into the results of
// that part; the results of the parts 0 … answer − 1, in that
// order, are the list's elements in order, and those of the parts from the answer on must be
// ignored. Afterwards the reader is past the list. At most `parts` parts, the first on the
// calling thread; parts of less than minBytes are not made.
template <typename F> size_t readListInParts(PullReader &r, size_t parts, size_t minBytes, F &&read) {
  if (!r.openList())
    return 0;
  const std::string_view text = r.whole();
  const size_t start = r.offset();
  // Where each part starts: the list's first element, then the guesses.
  std::vector<size_t> begins{start};
  const size_t bytes = text.size() - start;
  parts = std::clamp<size_t>(bytes / std::max<size_t>(minBytes, 1), 1, std::max<size_t>(parts, 1));
  for (size_t k = 1; k < parts; ++k) {
    const size_t from = std::max(start + k * (bytes / parts), begins.back() + 1);
    const size_t hit = text.find("},{", from);
    if (hit == std::string_view::npos)
      break;
    begins.push_back(hit + 2);
  }
  const size_t n = begins.size();

  struct End {
    bool listEnded = false; // else it stopped at the element that starts at `at`
    size_t at = 0;
    std::exception_ptr fault;
  };
  std::vector<End> ends(n);
  auto readPart = [&](size_t k) {
    End &e = ends[k];
    try {
      PullReader p(text, begins[k]);
      const size_t stop = k + 1 < n ? begins[k + 1] : text.size();
      for (;;) {
        read(p, k);
        if (!p.nextElement()) {
          e.listEnded = true;
          e.at = p.offset();
          return;
        }
        p.kind(); // to the element's first byte
        if (p.offset() >= stop) {
          e.at = p.offset();
          return;
        }
      }
    } catch (...) {
      e.fault = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> others;
    others.reserve(n - 1);
    for (size_t k = 1; k < n; ++k)
      others.emplace_back(readPart, k);
    readPart(0);
  }

  for (size_t k = 0; k < n; ++k) {
    const End &e = ends[k];
    if (e.fault)
      std::rethrow_exception(e.fault);
    r.seek(e.at);
    if (e.listEnded)
      return k + 1;
    if (k + 1 < n && e.at == begins[k + 1])
      continue;
    // The next part started inside an element: this one reads on alone.
    do {
      read(r, k);
    } while (r.nextElement());
    return k + 1;
  }
  return n; // not reached: the last part ends with the list or a fault
}

} // namespace tallowmark::json
