#include "MessageSearchResults.h"

#include "base/TimeLabels.h"
#include "ui/Icons.h"
#include "ui/widgets/ListRow.h"
#include "ui/widgets/SectionLabel.h"

#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tallowmark {

namespace {

// Enough of a long message to show where the words are; the row cuts it to its width.
constexpr qsizetype kLineChars = 160;

} // namespace

MessageSearchResults::MessageSearchResults(std::function<void(int)> open, QWidget *parent)
    : QWidget(parent), m_open(std::move(open)) {
  setObjectName(QStringLiteral("messageSearchResults"));
  auto *col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  auto *title = new SectionLabel(QStringLiteral("Messages"), QMargins(20, 12, 16, 6), this);
  title->setObjectName(QStringLiteral("messageSearchTitle"));
  col->addWidget(title);
  auto *scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("messageSearchScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto *body = new QWidget(scroll);
  m_column = new QVBoxLayout(body);
  m_column->setContentsMargins(0, 0, 0, 0);
  m_column->setSpacing(0);
  m_column->addStretch(1);
  scroll->setWidget(body);
  col->addWidget(scroll, 1);
  hide();
}

QString MessageSearchResults::lineOf(const Row &row) {
  QString text = row.line.simplified();
  if (text.size() > kLineChars)
    text = text.left(kLineChars) + QStringLiteral("…");
  if (row.mine)
    text.prepend(QStringLiteral("You: "));
  return fmtListTime(row.time) + QStringLiteral(" · ") + text;
}

void MessageSearchResults::setRows(const QList<Row> &rows) {
  qDeleteAll(m_buttons);
  m_buttons.clear();
  m_rows = rows;
  makeRows(kFirstRows);
  setVisible(!rows.isEmpty());
  if (m_rows.size() > kFirstRows)
    QTimer::singleShot(0, this, [this] { makeRows(int(m_rows.size())); });
}

ListRowButton *MessageSearchResults::rowButton(int row) {
  if (row < 0 || row >= m_rows.size())
    return nullptr;
  makeRows(row + 1);
  return m_buttons[row];
}

void MessageSearchResults::makeRows(int end) {
  end = std::min(end, int(m_rows.size()));
  for (int i = int(m_buttons.size()); i < end; ++i) {
    const Row &r = m_rows[i];
    auto *button = new ListRowButton(r.group ? IconKind::people : IconKind::chatBubbleOutline, r.name,
                                     lineOf(r), m_column->parentWidget());
    button->setObjectName(QStringLiteral("message-hit-%1").arg(i));
    connect(button, &QAbstractButton::clicked, this, [this, i] { m_open(i); });
    m_column->insertWidget(i, button);
    m_buttons.append(button);
  }
}

} // namespace tallowmark
