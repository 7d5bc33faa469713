/*
 * Lists found messages as painted rows under a title. setRows boils each result down to a name and
 * one finished line of text, the model keeps those, and the delegate reads them back through the
 * model's roles. A click or an activation passes the row's index to the callback given at
 * construction, so that index counts positions in the list last given to setRows. The widget
 * starts hidden, and each setRows call shows or hides it again.
 */
#include "MessageSearchResults.h"

#include "ChatLayout.h"

#include "base/TimeLabels.h"
#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/widgets/SectionLabel.h"

#include <QAbstractListModel>
#include <QFontMetrics>
#include <QListView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace tallowmark {

namespace {

// Enough of a long message to show where the words are; the row cuts it to its width.
constexpr qsizetype kLineChars = 160;

enum Role { LineRole = Qt::UserRole + 1, GroupRole };

// The rows are painted, not made of widgets: the first frame of a search costs the rows it shows.
class MatchDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // The same size for every index, which setUniformItemSizes below depends on. The height has to
  // hold both text lines that paint() stacks from 10 pixels below the top.
  QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {300, 60}; }

  void paint(QPainter *p, const QStyleOptionViewItem &opt, const QModelIndex &index) const override {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect r = opt.rect;
    const IconKind icon = index.data(GroupRole).toBool() ? IconKind::people : IconKind::chatBubbleOutline;
    paintIcon(*p, icon, QRectF(r.left() + 20, r.center().y() - 11, 22, 22), toneColor(Tone::secondary));
    const int textLeft = r.left() + 20 + 22 + 16;
    // For a row at left 0 and 300 wide, right() is 299 and textLeft 58, which leaves 299 - 16 - 58
    // = 225 pixels. A row too narrow for any text gives 0, not a negative width.
    const int width = std::max(0, r.right() - 16 - textLeft);
    const QFont nameFont = roleFont(TextRole::bodyStrong, opt.font);
    const QFontMetrics nm(nameFont);
    const int top = r.top() + 10;
    p->setFont(nameFont);
    p->setPen(TmColors::textPrimary());
    // drawText at a point takes the baseline, so the ascent is added to the top of the line.
    p->drawText(QPoint(textLeft, top + nm.ascent()),
                nm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, width));
    const QFont lineFont = roleFont(TextRole::caption, opt.font);
    p->setPen(TmColors::textSecondary());
    paintLines(p, index.data(LineRole).toString(), lineFont, width, 1,
               QPointF(textLeft, top + nm.height() + 2));
    p->fillRect(QRect(textLeft, r.bottom(), r.right() - textLeft, 1), TmColors::divider());
    if (opt.state & QStyle::State_HasFocus)
      paintFocusRing(*p, QRectF(r).adjusted(2, 2, -2, -2), 8);
    p->restore();
  }
};

} // namespace

class MessageSearchModel : public QAbstractListModel {
public:
  using QAbstractListModel::QAbstractListModel;

  void setRows(const QList<MessageSearchResults::Row> &rows) {
    // The reset makes views drop their indexes and read everything anew. The lines are formatted
    // here once, so a row's time text stays as it is until the next setRows.
    beginResetModel();
    m_rows.clear();
    m_rows.reserve(rows.size());
    for (const auto &r : rows)
      m_rows.append(Shown{r.name, MessageSearchResults::lineOf(r), r.group});
    endResetModel();
  }
  int rowCount(const QModelIndex &parent = {}) const override {
    return parent.isValid() ? 0 : int(m_rows.size());
  }
  QVariant data(const QModelIndex &index, int role) const override {
    if (!index.isValid() || index.row() >= m_rows.size())
      return {};
    const Shown &s = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
      return s.name;
    // Painted rows have no widgets of their own to describe them, so name and line are joined here
    // for screen readers.
    case Qt::AccessibleTextRole:
      return s.name + QStringLiteral(": ") + s.line;
    case LineRole:
      return s.line;
    case GroupRole:
      return s.group;
    default:
      return {};
    }
  }

private:
  struct Shown {
    QString name, line;
    bool group;
  };
  QList<Shown> m_rows;
};

MessageSearchResults::MessageSearchResults(std::function<void(int)> open, QWidget *parent)
    : QWidget(parent), m_model(new MessageSearchModel(this)), m_list(new QListView(this)) {
  setObjectName(QStringLiteral("messageSearchResults"));
  auto *col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  auto *title = new SectionLabel(QStringLiteral("Messages"), QMargins(20, 12, 16, 6), this);
  title->setObjectName(QStringLiteral("messageSearchTitle"));
  col->addWidget(title);
  m_list->setObjectName(QStringLiteral("messageSearchList"));
  m_list->setAccessibleName(QStringLiteral("Messages"));
  m_list->setModel(m_model);
  m_list->setItemDelegate(new MatchDelegate(m_list));
  m_list->setFrameShape(QFrame::NoFrame);
  m_list->setUniformItemSizes(true);
  m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  m_list->setSelectionMode(QAbstractItemView::NoSelection);
  m_list->viewport()->setAutoFillBackground(false);
  setSurface(m_list, SurfaceRole::clear);
  m_list->setCursor(Qt::PointingHandCursor);
  // Choosing the row already open again only moves to its message.
  auto choose = [open = std::move(open)](const QModelIndex &index) {
    if (index.isValid())
      open(index.row());
  };
  // Where the style activates items on a single click, one click emits both signals and the
  // callback runs twice with the same row, so it must bear being repeated.
  connect(m_list, &QAbstractItemView::clicked, this, choose);
  connect(m_list, &QAbstractItemView::activated, this, choose);
  col->addWidget(m_list, 1);
  hide();
}

QString MessageSearchResults::lineOf(const Row &row) {
  // Line breaks and runs of spaces become single spaces before the length is measured. A text of
  // 200 characters then ends as 160 plus the ellipsis, while one of exactly 160 stays whole. The
  // "You: " is added after the cut and does not count towards it.
  QString text = row.line.simplified();
  if (text.size() > kLineChars)
    text = text.left(kLineChars) + QStringLiteral("…");
  if (row.mine)
    text.prepend(QStringLiteral("You: "));
  return fmtListTime(row.time) + QStringLiteral(" · ") + text;
}

void MessageSearchResults::setRows(const QList<Row> &rows) {
  m_model->setRows(rows);
  setVisible(!rows.isEmpty());
}

int MessageSearchResults::rowCount() const {
  return m_model->rowCount();
}

// A row out of range gives an invalid index and so an empty string; lineAt does the same.
QString MessageSearchResults::titleAt(int row) const {
  return m_model->index(row).data(Qt::DisplayRole).toString();
}

QString MessageSearchResults::lineAt(int row) const {
  return m_model->index(row).data(LineRole).toString();
}

} // namespace tallowmark
