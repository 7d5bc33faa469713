/*
 * Shows the conversations as a list, or a placeholder when there are none to show.
 * setConversations stores and sorts what it is given, and apply() filters out rows being deleted,
 * fills the model and picks the page. The delegate paints from the model's roles and never sees a
 * Conversation. Deleting runs from the context menu through a confirmation dialog, hides the row
 * at once and only then calls the owner's callback, so the row does not wait for the next list.
 */
#include "ChatListView.h"

#include "base/TimeLabels.h"
#include "settings/SettingsController.h"
#include "ui/Dialog.h"
#include "ui/MessageBarHost.h"
#include "ui/Navigator.h"
#include "ui/Page.h"
#include "ui/Palette.h"
#include "ui/Theme.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace tallowmark {

namespace {
constexpr quint32 kBrandBlue = 0xFF2C6BED;

// Shared by the painted preview and the accessible text, so a screen reader gets the same "You: "
// prefix that the row shows.
QString previewText(const Conversation &c) {
  return (c.last().mine ? QStringLiteral("You: ") : QString()) + c.last().text;
}

// Paints the whole row itself without calling the base class. The highlight therefore comes from
// SelectedRole, not from the view's own selection, which is switched off.
class ChatRowDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Read anew on each call, so sizeHint and paint agree on the setting once the list is laid out
  // again.
  static bool compact() { return SettingsController::instance().compactChatList; }

  QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override {
    // The height depends on the setting alone and not on the row; the list is told that its items
    // have uniform sizes and relies on this.
    return {300, compact() ? 56 : 76};
  }

  void paint(QPainter *p, const QStyleOptionViewItem &opt, const QModelIndex &index) const override {
    // The painter is shared between rows, so pen, brush and font changes must be undone by the
    // restore at the end.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect r = opt.rect;
    if (index.data(ChatListModel::SelectedRole).toBool())
      p->fillRect(r, TmColors::surface());
    const bool small = compact();
    const int radius = small ? 22 : 26;
    // The extra 1 makes up for QRect::center rounding down. In a 56 px row starting at 0 the
    // centre is 27, so the circle starts at 27 - 22 + 1 = 6 and ends at 50, leaving 6 px on both
    // sides.
    const QRectF avatar(r.left() + 12, r.center().y() - radius + 1, radius * 2, radius * 2);
    QColor accent = QColor::fromRgba(index.data(Qt::DecorationRole).toUInt());
    accent.setAlphaF(0.9);
    p->setPen(Qt::NoPen);
    p->setBrush(accent);
    p->drawEllipse(avatar);
    QFont f = opt.font;
    // Scales the initials with the circle: a radius of 22 gives 11.55 points and 26 gives 13.65.
    f.setPointSizeF(radius * 0.7 * 0.75);
    f.setWeight(QFont::DemiBold);
    p->setFont(f);
    p->setPen(Qt::white);
    // KeyRole + 100 is the role under which ChatListModel::data returns the initials; the offset
    // must be the same in both places.
    p->drawText(avatar, Qt::AlignCenter, index.data(ChatListModel::KeyRole + 100).toString());

    const int textLeft = int(avatar.right()) + 12;
    const QString time = index.data(ChatListModel::TimeRole).toString();
    QFont timeFont = opt.font;
    timeFont.setPointSizeF(9);
    const int timeWidth = QFontMetrics(timeFont).horizontalAdvance(time);
    // The time is measured before the name is laid out, because the name may only use what is
    // left: a 16 px margin, the time, and an 8 px gap are taken off the right.
    const int textRight = r.right() - 16 - timeWidth - 8;
    const int top = r.top() + (small ? 8 : 14);

    QFont nameFont = opt.font;
    nameFont.setPointSizeF(11);
    nameFont.setWeight(QFont::DemiBold);
    p->setFont(nameFont);
    p->setPen(TmColors::textPrimary());
    const QFontMetrics nm(nameFont);
    // The 18 px kept free hold the verified mark, 4 px of gap and 12 px of disc, and are kept for
    // unverified rows too. The lower bound of 0 covers a list too narrow for any name.
    QString name = nm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                 std::max(0, textRight - textLeft - 18));
    p->drawText(QPoint(textLeft, top + nm.ascent()), name);
    if (index.data(ChatListModel::VerifiedRole).toBool()) {
      // Placed by the width of the name as cut, so the mark follows the visible text.
      const QRectF mark(textLeft + nm.horizontalAdvance(name) + 4, top + 2, 12, 12);
      p->setPen(Qt::NoPen);
      p->setBrush(QColor::fromRgba(kBrandBlue));
      p->drawEllipse(mark);
      p->setPen(QPen(Qt::white, 1.6));
      p->drawPolyline(QPolygonF({mark.topLeft() + QPointF(3, 6.5), mark.topLeft() + QPointF(5.3, 8.8),
                                 mark.topLeft() + QPointF(9.2, 4)}));
    }
    p->setFont(timeFont);
    p->setPen(TmColors::textSecondary());
    p->drawText(QRect(r.right() - 16 - timeWidth, top, timeWidth, 20), Qt::AlignRight | Qt::AlignTop, time);

    QFont previewFont = opt.font;
    previewFont.setPointSizeF(10);
    p->setFont(previewFont);
    const QFontMetrics pm(previewFont);
    const int lines = small ? 1 : 2;
    // Starts below the name line and so runs the full width, under the time as well.
    const QRect previewBox(textLeft, top + nm.height() + 2, r.right() - 16 - textLeft,
                           pm.lineSpacing() * lines);
    QString preview = index.data(ChatListModel::PreviewRole).toString();
    // A line break in the message would otherwise use up one of the few lines.
    preview.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (lines == 1)
      preview = pm.elidedText(preview, Qt::ElideRight, previewBox.width());
    else if (pm.boundingRect(previewBox, Qt::TextWordWrap, preview).height() > previewBox.height()) {
      // Two lines: cut the text until it fits, then end it with an ellipsis.
      QString cut = preview;
      // Each pass removes a twentieth of what is left but at least one character: 200 characters
      // lose 10, then 190 lose 9. That keeps long messages to few measurements and makes the loop
      // end, at the cost of a cut that may be slightly shorter than what would fit.
      while (!cut.isEmpty() &&
             pm.boundingRect(previewBox, Qt::TextWordWrap, cut + QStringLiteral("…")).height() >
                 previewBox.height())
        cut.chop(std::max<qsizetype>(1, cut.size() / 20));
      preview = cut + QStringLiteral("…");
    }
    p->drawText(previewBox, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, preview);
    // The divider leaves the avatar column free.
    p->fillRect(QRect(textLeft, r.bottom(), r.right() - textLeft, 1), TmColors::divider());
    p->restore();
  }
};
} // namespace

// Rows and selection change together inside one reset, so the view cannot read new rows with the
// old selection. The reset invalidates existing indexes, so code that outlives it must hold a copy
// of the conversation.
void ChatListModel::setRows(QList<Conversation> rows, std::optional<QString> selectedThread) {
  beginResetModel();
  m_rows = std::move(rows);
  m_selected = std::move(selectedThread);
  endResetModel();
}

int ChatListModel::rowCount(const QModelIndex &parent) const {
  // The model is flat: a valid parent is a row, and rows have no children.
  return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ChatListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= m_rows.size())
    return {};
  const Conversation &c = m_rows.at(index.row());
  switch (role) {
  case Qt::DisplayRole:
    return c.name;
  case Qt::AccessibleTextRole:
    return c.name + QStringLiteral(", ") + previewText(c);
  case Qt::DecorationRole:
    return c.accent;
  case RowIdRole:
    return ChatListView::rowId(c);
  case KeyRole:
    return QStringLiteral("chat-") + ChatListView::rowId(c);
  case KeyRole + 100:
    return c.initials;
  case PreviewRole:
    return previewText(c);
  case TimeRole:
    return fmtListTime(c.updatedAt());
  case SelectedRole:
    // With no selection set this is false for each row.
    return m_selected && *m_selected == c.threadKey;
  case VerifiedRole:
    return c.verified;
  default:
    return {};
  }
}

ChatListView::ChatListView(Action onOpen, Action onDelete, QWidget *emptyPlaceholder, QWidget *parent)
    : QWidget(parent), m_onOpen(std::move(onOpen)), m_onDelete(std::move(onDelete)),
      m_placeholder(emptyPlaceholder) {
  setObjectName(QStringLiteral("chatList"));
  m_stack = new QStackedLayout(this);
  m_stack->setContentsMargins(0, 0, 0, 0);
  m_model = new ChatListModel(this);
  m_list = new QListView(this);
  m_list->setObjectName(QStringLiteral("chatListRows"));
  m_list->setModel(m_model);
  m_list->setItemDelegate(new ChatRowDelegate(m_list));
  m_list->setFrameShape(QFrame::NoFrame);
  m_list->setUniformItemSizes(true);
  m_list->setSelectionMode(QAbstractItemView::NoSelection);
  // With this policy a right click arrives as customContextMenuRequested, which showMenu handles.
  m_list->setContextMenuPolicy(Qt::CustomContextMenu);
  m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  m_list->viewport()->setAutoFillBackground(false);
  m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
  connect(m_list, &QListView::clicked, this, [this](const QModelIndex &i) {
    if (i.isValid() && m_onOpen)
      m_onOpen(m_model->at(i.row()));
  });
  connect(m_list, &QListView::activated, this, [this](const QModelIndex &i) {
    if (i.isValid() && m_onOpen)
      m_onOpen(m_model->at(i.row()));
  });
  connect(m_list, &QWidget::customContextMenuRequested, this, &ChatListView::showMenu);
  // Added first, so it is page 0 of the stack; apply() and showsPlaceholder() use these numbers.
  m_stack->addWidget(m_list);
  // The placeholder scrolls like the list would.
  auto *scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("chatListEmpty"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  auto *holder = new QWidget;
  holder->setAutoFillBackground(false);
  auto *col = new QVBoxLayout(holder);
  col->setContentsMargins(0, 0, 0, 0);
  // Adding it to the layout hands the placeholder to `holder` as a child. Without one, the empty
  // page is simply blank.
  if (m_placeholder)
    col->addWidget(m_placeholder);
  col->addStretch(1);
  scroll->setWidget(holder);
  // Page 1, shown by apply() when no row is left.
  m_stack->addWidget(scroll);
  // The setting may change the row height, so the rows must be laid out again; a repaint alone
  // would keep the old sizes.
  connect(&SettingsController::instance(), &SettingsController::changed, m_list,
          [this] { m_list->doItemsLayout(); });
  // A theme change alters colours only, and paint() looks those up itself, so repainting is enough
  // here.
  onThemeRebuild(this, [this] { m_list->viewport()->update(); });
  // No conversations have been given yet, so this puts the placeholder on show from the start.
  apply();
}

// Includes the owner, so that the same thread under two identities gives two ids, and hiding one
// does not hide the other.
QString ChatListView::rowId(const Conversation &c) {
  return c.ownerId + QLatin1Char('|') + c.threadKey;
}

QString ChatListView::confirmTitle(const Conversation &c) {
  return c.groupId ? QStringLiteral("Delete group chat?") : QStringLiteral("Remove from chat list?");
}

QString ChatListView::confirmText(const Conversation &c) {
  if (c.groupId)
    return QStringLiteral("You'll leave \"") + c.name +
           QStringLiteral("\" (if you haven't already) and its message history is deleted from this device.");
  return QStringLiteral("This deletes your conversation with ") + c.name +
         QStringLiteral(" and its message history from this device. ") + c.name +
         QStringLiteral(" stays in your Network Peers list.");
}

void ChatListView::setConversations(const QList<Conversation> &conversations,
                                    const std::optional<Conversation> &selected) {
  m_given = conversations;
  // Sorts the view's own copy, so callers may pass any order; conversations with equal times stay
  // in the order given.
  std::stable_sort(m_given.begin(), m_given.end(), [](const Conversation &a, const Conversation &b) {
    return a.updatedAt() > b.updatedAt();
  });
  m_selected = selected;
  apply();
}

void ChatListView::apply() {
  QSet<QString> given;
  for (const auto &c : m_given)
    given.insert(rowId(c));
  // Forgets hidden rows that the latest list no longer holds. If A is hidden and the list still
  // has A and B, A stays hidden; once a list with only B arrives, A is forgotten, and a later list
  // with A shows it again.
  m_hidden.intersect(given);
  QList<Conversation> shown;
  for (const auto &c : m_given)
    if (!m_hidden.contains(rowId(c)))
      shown.append(c);
  // Must be taken before the next statement, which moves `shown` away.
  const bool empty = shown.isEmpty();
  m_model->setRows(std::move(shown),
                   m_selected ? std::optional<QString>(m_selected->threadKey) : std::nullopt);
  m_stack->setCurrentIndex(empty ? 1 : 0);
}

// Reads back from the model, so hidden conversations are left out and the order is the one on
// screen.
QList<Conversation> ChatListView::rows() const {
  QList<Conversation> out;
  for (int i = 0; i < m_model->rowCount(); ++i)
    out.append(m_model->at(i));
  return out;
}

bool ChatListView::showsPlaceholder() const {
  return m_stack->currentIndex() == 1;
}

void ChatListView::showMenu(const QPoint &pos) {
  const QModelIndex index = m_list->indexAt(pos);
  if (!index.isValid())
    return;
  // Copied because the menu stays open while the event loop runs: a new list could reset the model
  // and make the index point to another chat.
  const Conversation c = m_model->at(index.row());
  auto *menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("chatRowMenu"));
  // popup() returns at once, so the menu cannot be deleted here and has to delete itself when it
  // closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setStyleSheet(QStringLiteral("QMenu { background: %1; } QMenu::item { color: %2; min-height: 48px; "
                                     "padding: 0 16px; }")
                          .arg(cssColor(TmColors::surface()), cssColor(TmColors::danger())));
  QAction *del = menu->addAction(QStringLiteral("Delete chat"));
  del->setData(QStringLiteral("delete"));
  connect(del, &QAction::triggered, this, [this, c] { requestDelete(c); });
  // For a scroll area the requested position is in viewport coordinates, which is why indexAt
  // takes it directly and the viewport does the mapping.
  menu->popup(m_list->viewport()->mapToGlobal(pos));
}

// Starts the coroutine and drops its task; the call returns when the dialog is first awaited,
// before the user has answered.
void ChatListView::requestDelete(const Conversation &c) {
  confirmDelete(this, c);
}

// A coroutine's arguments live in its frame, so nothing it reads goes away with the caller.
QCoro::Task<void> ChatListView::confirmDelete(QPointer<ChatListView> self, Conversation c) {
  auto *dialog = new Dialog(confirmTitle(c), self);
  dialog->setObjectName(QStringLiteral("deleteChatDialog"));
  auto *text = new QLabel(confirmText(c), dialog);
  text->setObjectName(QStringLiteral("deleteChatText"));
  text->setWordWrap(true);
  // Names go into this text, and plain format keeps markup in a name from being rendered.
  text->setTextFormat(Qt::PlainText);
  dialog->content()->addWidget(text);
  // The second argument is the answer that the await below receives. Only a true answer deletes,
  // so an empty one counts as Cancel.
  dialog->addAction(QStringLiteral("Cancel"), false);
  dialog->addAction(QStringLiteral("Delete"), true, Dialog::ActionRole::destructive);
  QWidget *context = self;
  const QVariant answer = co_await dialog->open(context);
  // The view may be destroyed while the dialog is open. `self` is then null, and no member may be
  // touched after the await without this check.
  if (!self || !answer.toBool())
    co_return;
  // Hidden before the callback runs, so the row is gone even if the callback, or a list that
  // arrives soon after, still includes the conversation.
  self->m_hidden.insert(rowId(c));
  self->apply();
  if (self->m_onDelete)
    self->m_onDelete(c);
}

} // namespace tallowmark
