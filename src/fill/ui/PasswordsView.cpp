/*
 * Shows the saved logins of the attached vault, or a notice when there is no vault or it could not
 * be loaded. A change signal from the service or the followed store rebuilds the whole content,
 * while the model and the search text live in the view and carry over. Typing in the search field
 * merely refills the model. Mouse and keyboard both lead to the same row actions, which check the
 * row number themselves. Copying a password first needs the user's confirmation.
 */
#include "fill/ui/PasswordsView.h"

#include "base/ErrorText.h"
#include "fill/ui/CopySecret.h"
#include "fill/ui/LoginEditorPage.h"
#include "fill/ui/LoginListModel.h"

#include "ambrel/keys/KeyringStatus.h"
#include "ambrel/keys/SecureKeyStore.h"
#include "base/store/StoreError.h"
#include "fill/FillService.h"
#include "fill/VaultStore.h"
#include "lock/ConfirmActionAuth.h"
#include "ui/ErrorSnack.h"
#include "ui/Navigator.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/widgets/EmptyState.h"
#include "ui/widgets/ListSearchField.h"
#include "ui/widgets/ResultBanner.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tallowmark {

namespace {

// Null while no vault is attached. Callers fetch it anew for each action, since the vault can
// change in between.
fill::VaultStore *attachedStore() {
  const auto &vault = fill::FillService::instance().vault();
  return vault ? vault->store : nullptr;
}

} // namespace

PasswordsView::PasswordsView(QWidget *parent)
    : QWidget(parent), m_layout(new QVBoxLayout(this)), m_model(new LoginListModel(this)) {
  setObjectName(QStringLiteral("passwordsView"));
  m_layout->setContentsMargins(0, 0, 0, 0);
  // Covers a vault being attached, replaced or removed; changes inside a store arrive through the
  // connection made in follow().
  connect(&fill::FillService::instance(), &fill::FillService::changed, this, &PasswordsView::rebuild);
  rebuild();
}

QSize PasswordsView::sizeHint() const {
  return {std::max(720, QWidget::sizeHint().width()), QWidget::sizeHint().height()};
}

// The reference shows whatever the model holds now, and the next refilter replaces that. Copy an
// entry before waiting on anything.
const QList<fill::VaultEntry> &PasswordsView::rows() const {
  return m_model->entries();
}

void PasswordsView::follow() {
  fill::VaultStore *store = attachedStore();
  // Without this check, each rebuild on the same store would tear down and remake the connection.
  if (m_followed == store)
    return;
  // A store that has been replaced must no longer trigger rebuilds.
  disconnect(m_storeConnection);
  m_followed = store;
  if (store)
    m_storeConnection = connect(store, &fill::VaultStore::changed, this, &PasswordsView::rebuild);
}

void PasswordsView::rebuild() {
  follow();
  const auto &vault = fill::FillService::instance().vault();
  if (m_content) {
    m_layout->removeWidget(m_content);
    // Deferred deletion, because a rebuild may begin while a widget of the old content is still
    // handling its own signal.
    m_content->deleteLater();
  }
  // Both pointers belong to the old content, which lives on until the event loop deletes it. Null
  // makes eventFilter and refilter ignore it.
  m_list = nullptr;
  m_empty = nullptr;
  if (!vault) {
    auto *empty = new EmptyState(IconKind::key, QStringLiteral("No vault yet"),
                                 QStringLiteral("Create an identity first. Your passwords belong to it."));
    empty->setObjectName(QStringLiteral("passwordsNoVault"));
    m_content = empty;
  } else if (!vault->store->loaded()) {
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("passwordsUnavailable"));
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(24, 24, 24, 24);
    QString why = QStringLiteral("The password vault could not be opened. It may be damaged, or its key is "
                                 "missing. Restore from a backup.");
    // The first cause that applies wins: a missing key, then a locked keyring, then a read error.
    // If none does, the general text above stays.
    if (vault->store->keyringKeyMissing())
      why = ambrel::SecureKeyMissing::text;
    else if (ambrel::KeyringStatus::instance().state() == ambrel::KeyringState::locked)
      why = ambrel::KeyringStatus::text(ambrel::KeyringState::locked);
    else if (const std::optional<StoreError> unread = vault->store->readError())
      why = unread->userText();
    auto *banner = new ResultBanner(ResultKind::error, why, QStringLiteral("Passwords unavailable"));
    banner->setObjectName(QStringLiteral("passwordsUnavailableBanner"));
    auto *retryButton = new QPushButton(QStringLiteral("Try again"));
    retryButton->setObjectName(QStringLiteral("passwordsRetry"));
    connect(retryButton, &QPushButton::clicked, this, [this] { retry(); });
    col->addWidget(banner);
    col->addWidget(retryButton, 0, Qt::AlignLeft);
    col->addStretch();
    m_content = box;
  } else {
    m_content = buildLoaded();
  }
  m_layout->addWidget(m_content);
}

QWidget *PasswordsView::buildLoaded() {
  auto *box = new QWidget;
  box->setObjectName(QStringLiteral("passwordsLoaded"));
  auto *col = new QVBoxLayout(box);
  col->setContentsMargins(16, 16, 16, 0);
  auto *top = new QHBoxLayout;
  auto *search = new ListSearchField(
      [this](const QString &text) {
        m_query = text;
        refilter();
      },
      QStringLiteral("Search logins"));
  search->setObjectName(QStringLiteral("passwords-search"));
  search->editor()->setObjectName(QStringLiteral("passwordsSearchEdit"));
  // The query outlives a rebuild (a change of the vault or of its logins).
  search->editor()->setText(m_query);
  auto *addButton = makeButton(QStringLiteral("Add"), ButtonKind::filled);
  addButton->setIcon(glyphIcon(IconKind::add, Tone::onAccent, 18));
  addButton->setObjectName(QStringLiteral("passwords-add"));
  connect(addButton, &QPushButton::clicked, this, [this] { addLogin(); });
  top->addWidget(search, 1);
  top->addWidget(addButton);
  col->addLayout(top);
  auto *holder = new QLabel(QStringLiteral("Held by ") + fill::FillService::instance().vault()->nickname);
  holder->setObjectName(QStringLiteral("passwordsHolder"));
  holder->setTextFormat(Qt::PlainText);
  setTextRole(holder, TextRole::caption, Tone::secondary);
  col->addWidget(holder);

  m_list = new QListView;
  m_list->setObjectName(QStringLiteral("passwordsList"));
  m_list->setModel(m_model);
  // setItemDelegate does not take ownership; the list as parent ends the delegate together with
  // it. The model belongs to the view instead and serves the next list too.
  m_list->setItemDelegate(new LoginRowDelegate(m_list));
  m_list->setUniformItemSizes(true);
  m_list->setMouseTracking(true);
  m_list->setFrameShape(QFrame::NoFrame);
  // The rows lie on the page ground; a pane of their own would stand empty under a short list.
  setSurface(m_list, SurfaceRole::clear);
  m_list->setSelectionMode(QAbstractItemView::NoSelection);
  connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) {
    // clicked tells which row was hit but not where, so the position comes from the press that
    // eventFilter recorded. Both are in viewport coordinates.
    const QRect rowRect = m_list->visualRect(index);
    if (LoginRowDelegate::copyRect(rowRect).contains(m_lastClick))
      copyPassword(index.row());
    else
      edit(index.row());
  });
  // Mouse presses go to the viewport and key presses to the list itself, so the filter is needed
  // on both.
  m_list->viewport()->installEventFilter(this);
  // The keyboard: arrows move between rows, Return or Space opens one, the copy shortcut copies
  // its password.
  m_list->installEventFilter(this);
  col->addWidget(m_list, 1);
  m_empty = new QWidget;
  m_empty->setObjectName(QStringLiteral("passwordsEmptyHolder"));
  auto *emptyCol = new QVBoxLayout(m_empty);
  emptyCol->setContentsMargins(0, 0, 0, 0);
  col->addWidget(m_empty, 1);
  refilter();
  return box;
}

bool PasswordsView::eventFilter(QObject *watched, QEvent *event) {
  // The press is only noted, not consumed, so the list still turns it into a click.
  if (m_list && watched == m_list->viewport() && event->type() == QEvent::MouseButtonPress)
    m_lastClick = static_cast<QMouseEvent *>(event)->position().toPoint();
  if (m_list && watched == m_list && event->type() == QEvent::KeyPress) {
    auto *key = static_cast<QKeyEvent *>(event);
    // With no current row this is -1, which copyPassword and edit both refuse; the key is
    // swallowed all the same.
    const int row = m_list->currentIndex().isValid() ? m_list->currentIndex().row() : -1;
    // Before the list's own copy, which would put the row's site on the clipboard.
    if (key->matches(QKeySequence::Copy)) {
      copyPassword(row);
      return true;
    }
    // Enter on the number pad carries the keypad modifier, so that one is let through.
    // Ctrl+Return, for example, goes on to the list.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space) &&
        !(key->modifiers() & ~Qt::KeypadModifier)) {
      edit(row);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void PasswordsView::refilter() {
  fill::VaultStore *store = attachedStore();
  // The search field can call in before the list exists, or after the vault has gone.
  if (!m_list || !store)
    return;
  m_model->setEntries(store->search(m_query));
  const bool none = m_model->rowCount() == 0;
  m_list->setVisible(!none);
  m_empty->setVisible(none);
  // takeAt hands over the layout item, which does not own its widget, so both are deleted. On the
  // first run the layout is empty and this is skipped.
  if (QLayoutItem *old = m_empty->layout()->takeAt(0)) {
    delete old->widget();
    delete old;
  }
  if (!none)
    return;
  EmptyState *state =
      m_query.isEmpty()
          ? new EmptyState(
                IconKind::key, QStringLiteral("No saved logins"),
                QStringLiteral("Add a login, then pair a browser in Settings → Browsers to fill it "
                               "with your approval."))
          : new EmptyState(IconKind::search, QStringLiteral("No matches"),
                           QStringLiteral("Nothing matches \"") + m_query + QStringLiteral("\"."));
  state->setObjectName(QStringLiteral("passwordsEmpty"));
  m_empty->layout()->addWidget(state);
  // At the top, as tall as it needs: stretched, its lines would spread over the whole pane.
  m_empty->layout()->setAlignment(state, Qt::AlignTop);
}

QCoro::Task<void> PasswordsView::retry() {
  QPointer<PasswordsView> self(this);
  fill::VaultStore *store = attachedStore();
  if (!store)
    co_return;
  // The user asked: a keyring left locked by a cancelled prompt is asked once more.
  ambrel::KeyringStatus::instance().allowAsking();
  try {
    // Success needs no code here: the screen is redrawn when a changed signal reaches rebuild().
    co_await store->load();
  } catch (const std::exception &e) {
    if (self)
      showErrorSnack(self, errorText(e, QStringLiteral("your change")));
  }
}

QCoro::Task<void> PasswordsView::copyPassword(int row) {
  if (row < 0 || row >= rows().size())
    co_return;
  QPointer<PasswordsView> self(this);
  // A copy, because the list may be refilled while the prompt is open and the same row could then
  // hold another login. The password copied is thus the one named in the prompt.
  const fill::VaultEntry entry = rows().at(row);
  const QString reason = QStringLiteral("Copy password for ") + entry.displaySite();
  const bool ok = co_await confirmActionAuth(this, reason);
  if (!ok || !self)
    co_return;
  const QString password = entry.password;
  co_await copySecret(self, password);
}

QCoro::Task<void> PasswordsView::edit(int row) {
  if (row < 0 || row >= rows().size())
    co_return;
  fill::VaultStore *store = attachedStore();
  Navigator *nav = Navigator::of(this);
  if (!store || !nav)
    co_return;
  // The page gets its own copy of the entry but a reference to the store, so later refilters do
  // not affect what is being edited.
  auto *page = new LoginEditorPage(*store, rows().at(row));
  co_await nav->push(page);
}

QCoro::Task<void> PasswordsView::addLogin() {
  fill::VaultStore *store = attachedStore();
  Navigator *nav = Navigator::of(this);
  if (!store || !nav)
    co_return;
  // No entry puts the same page into its adding mode.
  auto *page = new LoginEditorPage(*store, std::nullopt);
  co_await nav->push(page);
}

} // namespace tallowmark
