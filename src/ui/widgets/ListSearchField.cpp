/*
 * Wraps a line edit with a search icon and a clear button, and reports text changes to the owner's
 * callback. Typing, and text set through editor(), arrives by the editor's textChanged signal; the
 * button and Escape both go through clear(). The m_clearing flag mutes the first path while the
 * second runs, so each clear is reported once. An empty callback is allowed and simply isn't
 * called.
 */
#include "ListSearchField.h"

#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QToolButton>

namespace tallowmark {

ListSearchField::ListSearchField(std::function<void(const QString &)> onChange, const QString &hint,
                                 QWidget *parent)
    : QWidget(parent), m_onChange(std::move(onChange)) {
  setObjectName(QStringLiteral("listSearchField"));
  // The rounded field stands inside the pane's padding, clear of its edges and of the header's
  // line above it.
  auto *outer = new QHBoxLayout(this);
  outer->setContentsMargins(kPaneFieldMargins);
  auto *box = new QWidget(this);
  box->setObjectName(QStringLiteral("listSearchBox"));
  box->setFixedHeight(36);
  outer->addWidget(box);
  auto *row = new QHBoxLayout(box);
  row->setContentsMargins(10, 0, 4, 0);
  row->setSpacing(6);
  auto *icon = new IconView(IconKind::search, 16, Tone::secondary, box);
  m_edit = new QLineEdit(box);
  m_edit->setObjectName(QStringLiteral("listSearchEdit"));
  m_edit->setPlaceholderText(hint);
  m_edit->setAccessibleName(hint);
  m_edit->setFrame(false);
  // Key presses go to the focused editor, not to this parent, so Escape has to be caught with a
  // filter.
  m_edit->installEventFilter(this);
  m_clear = new QToolButton(box);
  m_clear->setObjectName(QStringLiteral("listSearchClear"));
  m_clear->setToolTip(QStringLiteral("Clear (Esc)"));
  m_clear->setAccessibleName(QStringLiteral("Clear the search"));
  m_clear->setAutoRaise(true);
  m_clear->setVisible(false);
  row->addWidget(icon);
  row->addWidget(m_edit, 1);
  row->addWidget(m_clear);
  // The box's 36 is repeated here; change both together, or the box no longer fits between the
  // margins.
  setFixedHeight(36 + kPaneFieldMargins.top() + kPaneFieldMargins.bottom());
  connect(m_edit, &QLineEdit::textChanged, this, [this](const QString &t) {
    // Runs even during clear(), so the button's visibility follows the text whoever changed it.
    m_clear->setVisible(!t.isEmpty());
    if (!m_clearing && m_onChange)
      m_onChange(t);
  });
  connect(m_clear, &QToolButton::clicked, this, &ListSearchField::clear);
  m_clear->setIcon(glyphIcon(IconKind::close, Tone::secondary));
  m_clear->setIconSize(QSize(14, 14));
  setSurface(m_edit, SurfaceRole::clear);
  setSurface(box, SurfaceRole::field);
}

QString ListSearchField::text() const {
  return m_edit->text();
}
bool ListSearchField::clearShown() const {
  // Reads the button's own hidden flag, because isVisible() would also be false whenever a parent
  // window isn't shown.
  return !m_clear->isHidden();
}

void ListSearchField::clear() {
  // One report of the empty text, not a second one from the editor's own change signal.
  m_clearing = true;
  // The editor emits textChanged within this call, so the flag must be set before it and dropped
  // after. An already empty editor emits nothing, yet the callback below still runs.
  m_edit->clear();
  m_clearing = false;
  m_clear->setVisible(false);
  if (m_onChange)
    m_onChange(QString());
}

bool ListSearchField::eventFilter(QObject *watched, QEvent *event) {
  if (watched == m_edit && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
    clear();
    // Escape is consumed even when the field is empty, so it doesn't reach a surrounding dialog
    // and close it.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

} // namespace tallowmark
