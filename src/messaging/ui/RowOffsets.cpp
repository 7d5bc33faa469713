#include "RowOffsets.h"

#include <cstddef>

namespace tallowmark {

namespace {

int lowBit(int i) {
  return i & -i;
}

} // namespace

void RowOffsets::clear() {
  m_heights.clear();
  m_tree.clear();
  m_total = 0;
  m_topBit = 0;
}

void RowOffsets::assign(std::vector<int> heights) {
  m_heights = std::move(heights);
  const int n = count();
  m_tree.assign(m_heights.begin(), m_heights.end());
  m_total = 0;
  for (int i = 1; i <= n; ++i) {
    m_total += m_heights[std::size_t(i - 1)];
    const int parent = i + lowBit(i);
    if (parent <= n)
      m_tree[std::size_t(parent - 1)] += m_tree[std::size_t(i - 1)];
  }
  m_topBit = 0;
  while (m_topBit * 2 <= n && n > 0)
    m_topBit = m_topBit ? m_topBit * 2 : 1;
}

void RowOffsets::append(int height) {
  m_heights.push_back(height);
  const int i = count();
  // The new node covers rows i − lowbit(i) … i − 1: itself and the sum of the rows before it
  // within that span.
  m_tree.push_back(height + top(i - 1) - top(i - lowBit(i)));
  m_total += height;
  if (m_topBit * 2 <= i)
    m_topBit = m_topBit ? m_topBit * 2 : 1;
}

void RowOffsets::setHeight(int row, int height) {
  const int delta = height - m_heights[std::size_t(row)];
  if (delta == 0)
    return;
  m_heights[std::size_t(row)] = height;
  m_total += delta;
  for (int i = row + 1; i <= count(); i += lowBit(i))
    m_tree[std::size_t(i - 1)] += delta;
}

int RowOffsets::top(int row) const {
  int sum = 0;
  for (int i = row; i > 0; i -= lowBit(i))
    sum += m_tree[std::size_t(i - 1)];
  return sum;
}

int RowOffsets::rowAt(int y) const {
  if (y < 0 || y >= m_total)
    return -1;
  // Descends the tree to the last row whose top is at most y.
  int row = 0, below = y;
  for (int step = m_topBit; step > 0; step /= 2) {
    const int next = row + step;
    if (next <= count() && m_tree[std::size_t(next - 1)] <= below) {
      row = next;
      below -= m_tree[std::size_t(next - 1)];
    }
  }
  // Rows of height 0 start where the next row does: the position belongs to that next row.
  return row;
}

} // namespace tallowmark
