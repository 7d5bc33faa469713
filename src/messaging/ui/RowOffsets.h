// The heights of a list's rows with their running sums, so that appending a row, changing one
// height, finding where a row starts and finding the row at a position each cost a logarithm of
// the row count, never a pass over every row (a Fenwick tree over the heights).
#pragma once

#include <cstddef>
#include <vector>

namespace tallowmark {

class RowOffsets {
public:
  void clear();
  // Replaces every height.
  void assign(std::vector<int> heights);
  void append(int height);
  void setHeight(int row, int height);

  int count() const { return int(m_heights.size()); }
  int height(int row) const { return m_heights[std::size_t(row)]; }
  // Where the row starts: the sum of the heights above it (row may be count(): the total).
  int top(int row) const;
  int total() const { return m_total; }
  // The row that covers the position, or -1 above the first row and at or past the total.
  int rowAt(int y) const;

private:
  std::vector<int> m_heights;
  std::vector<int> m_tree; // m_tree[i - 1]: the sum of the heights of rows i − lowbit(i) … i − 1
  int m_total = 0;
  int m_topBit = 0; // the highest power of two not above count()
};

} // namespace tallowmark
