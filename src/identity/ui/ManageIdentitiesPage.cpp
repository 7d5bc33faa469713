/*
 * Shows the identities as a list of tiles and lets the user add, switch, rename, publish again and
 * delete them. The page keeps no list of its own: rebuild() reads IdentityController and makes the
 * whole content anew, at the start, on the controller's changed signal and around a publish. A
 * tile reports taps and menu choices through callbacks, which the page turns into coroutines.
 * Those wait for dialogs and for the controller, so they take the record by value and test a
 * guarded pointer before they touch the page again.
 */
#include "ManageIdentitiesPage.h"

#include "IdentitySetupPage.h"
#include "base/ErrorText.h"
#include "base/TextHelpers.h"
#include "identity/IdentityController.h"
#include "identity/flows/IdentityPublish.h"
#include "messaging/MessagingStore.h"
#include "ui/ErrorSnack.h"
#include "ui/Icons.h"
#include "ui/MessageBarHost.h"
#include "ui/Navigator.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"
#include "ui/widgets/BusyIndicator.h"
#include "ui/widgets/EmptyState.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tallowmark {

namespace {

QString quoted(const QString &text) {
  return QLatin1Char('"') + text + QLatin1Char('"');
}

// The round avatar with the nickname's first letter.
class Avatar : public QWidget {
public:
  Avatar(QString letter, bool active, QWidget *parent)
      : QWidget(parent), m_letter(std::move(letter)), m_active(active) {
    setObjectName(QStringLiteral("identityAvatar"));
    setFixedSize(40, 40);
  }
  QString letter() const { return m_letter; }

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The active identity gets a solid disc with the letter in the on-accent tone; the others get
    // a disc at 18 percent accent with the letter in full accent.
    p.setBrush(m_active ? TmColors::accent() : withAlpha(TmColors::accent(), 0.18));
    p.drawEllipse(QRectF(rect()));
    p.setFont(roleFont(TextRole::subheading, font()));
    p.setPen(m_active ? toneColor(Tone::onAccent) : TmColors::accent());
    p.drawText(rect(), Qt::AlignCenter, m_letter);
  }

private:
  QString m_letter;
  bool m_active;
};

// The nickname cut with an ellipsis to the width it gets.
class ElidedLabel : public QLabel {
public:
  ElidedLabel(QString text, QWidget *parent) : QLabel(parent), m_full(std::move(text)) {
    setTextFormat(Qt::PlainText);
    // Up to its whole width, down to a few characters; the badge follows right after it.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setText(m_full);
    setToolTip(m_full);
  }
  QString fullText() const { return m_full; }
  // Measured on the full name, not on the text shown. QLabel's own hint would follow the cut text,
  // so a name once shortened would not ask for its room back when the window grows. The 2 pixels
  // are slack against cutting a name that just fits.
  QSize sizeHint() const override {
    return {fontMetrics().horizontalAdvance(m_full) + 2, QLabel::sizeHint().height()};
  }
  // Without this small minimum a long name would hold the row at its full width, and the label
  // would not shrink enough to be cut.
  QSize minimumSizeHint() const override { return {24, QLabel::minimumSizeHint().height()}; }

protected:
  // Cuts from m_full each time, so a wider label brings letters back. The hints do not depend on
  // the width of the shown text, so this setText() does not ask for another width.
  void resizeEvent(QResizeEvent *e) override {
    QLabel::resizeEvent(e);
    setText(fontMetrics().elidedText(m_full, Qt::ElideRight, width()));
  }

private:
  QString m_full;
};

QString avatarLetter(const QString &nickname) {
  // Leading blanks are dropped first, so "  ada" gives "A"; a blank nickname gives "?" and the
  // avatar is not left empty.
  const QString trimmed = nickname.trimmed();
  if (trimmed.isEmpty())
    return QStringLiteral("?");
  // A letter outside the BMP is two code units.
  const int n = trimmed.at(0).isHighSurrogate() && trimmed.size() > 1 ? 2 : 1;
  return trimmed.left(n).toUpper();
}

} // namespace

// --- tile ----------------------------------------------------------------------------------------

QString IdentityTile::purposeLabel(const QString &purpose) {
  if (purpose == QLatin1String("personal"))
    return QStringLiteral("Personal");
  QString label = purpose;
  // Only the first "rp:" is replaced, wherever it stands, and 3 is its length: "rp:shop" becomes
  // "Account · shop". A purpose without it is shown unchanged.
  const qsizetype at = label.indexOf(QLatin1String("rp:"));
  if (at >= 0)
    label.replace(at, 3, QStringLiteral("Account · "));
  return label;
}

// Joins purpose and identifier. A record without vladHex reads "Personal · not generated";
// otherwise the second part is the shortened hex. The constructor calls this, so m_record has to
// be set by then, as the initializer list sees to.
QString IdentityTile::subtitle() const {
  const QString purpose = purposeLabel(m_record.purpose);
  if (m_record.vladHex.isEmpty())
    return purpose + QStringLiteral(" · not generated");
  return purpose + QStringLiteral(" · ") + shortMiddle(m_record.vladHex, 6, 6);
}

IdentityTile::IdentityTile(const IdentityRecord &record, bool active, bool busy, std::function<void()> onTap,
                           std::function<void(RowAction)> onAction, QWidget *parent)
    : QWidget(parent), m_record(record), m_active(active), m_onTap(std::move(onTap)) {
  setObjectName(QStringLiteral("identityTile"));
  // Ties the widget to its record, as the object name is the same for the tiles of the whole list.
  setProperty("identityId", record.id);
  // The hand cursor promises a switch, which a tap on the active identity does not bring:
  // ManageIdentitiesPage::switchTo() returns at once for it.
  setCursor(active ? Qt::ArrowCursor : Qt::PointingHandCursor);
  setAccessibleName(record.nickname);
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(16, 12, 12, 12);
  row->setSpacing(14);
  row->addWidget(new Avatar(avatarLetter(record.nickname), active, this), 0, Qt::AlignVCenter);

  auto *text = new QVBoxLayout;
  text->setSpacing(3);
  auto *titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  auto *name = new ElidedLabel(record.nickname, this);
  name->setObjectName(QStringLiteral("identityName"));
  // Name and badge get no stretch and the spacer after them takes what is left, so the badge stays
  // close to a short name instead of moving to the right edge.
  titleRow->addWidget(name, 0);
  QLabel *badge = nullptr;
  if (active) {
    badge = new QLabel(QStringLiteral("Active"), this);
    badge->setObjectName(QStringLiteral("identityActiveBadge"));
    badge->setTextFormat(Qt::PlainText);
    titleRow->addWidget(badge, 0);
  }
  titleRow->addStretch(1);
  text->addLayout(titleRow);
  auto *sub = new QLabel(subtitle(), this);
  sub->setObjectName(QStringLiteral("identitySubtitle"));
  sub->setTextFormat(Qt::PlainText);
  text->addWidget(sub);
  row->addLayout(text, 1);

  // The spinner takes the place of the menu, so no rename, publish or delete can be started from
  // this tile while its identity is being published.
  if (busy) {
    auto *spinner = new BusyIndicator(18, Tone::accent, this);
    spinner->setObjectName(QStringLiteral("identitySpinner"));
    row->addWidget(spinner, 0, Qt::AlignVCenter);
  } else {
    auto *more = new QToolButton(this);
    more->setObjectName(QStringLiteral("identityMenu"));
    more->setToolTip(QStringLiteral("More"));
    more->setAccessibleName(QStringLiteral("More"));
    more->setAutoRaise(true);
    more->setPopupMode(QToolButton::InstantPopup);
    more->setIconSize(QSize(20, 20));
    // The button owns the menu, so both go with the tile when the list is rebuilt.
    auto *menu = new QMenu(more);
    // The callback and the action are captured by value because triggered fires long after this
    // constructor has returned. The menu is the receiver, so the connections end with it.
    auto addItem = [menu, onAction](const QString &label, const char *name, RowAction action) {
      QAction *a = menu->addAction(label);
      a->setObjectName(QLatin1String(name));
      QObject::connect(a, &QAction::triggered, menu, [onAction, action] { onAction(action); });
    };
    // The items depend on the record: the active identity has nothing to switch to, and one
    // without vladHex has nothing to publish again.
    if (!active)
      addItem(QStringLiteral("Switch to this"), "switchTo", RowAction::switchTo);
    addItem(QStringLiteral("Rename"), "rename", RowAction::rename);
    if (!record.vladHex.isEmpty())
      addItem(QStringLiteral("Re-publish"), "republish", RowAction::republish);
    // Delete has to stay the last item added, since the icon below goes to whichever action is
    // last.
    addItem(QStringLiteral("Delete"), "delete", RowAction::remove);
    // A menu draws every label in one colour: the danger shows in the bin beside it.
    menu->actions().constLast()->setIcon(glyphIcon(IconKind::trash, Tone::danger, 18));
    more->setMenu(menu);
    more->setIcon(glyphIcon(IconKind::moreVert, Tone::secondary, 20));
    row->addWidget(more, 0, Qt::AlignVCenter);
  }

  setTextRole(name, TextRole::bodyStrong);
  // There is a badge only on the active tile; the pointer is null on the others.
  if (badge)
    setPill(badge, Tone::accent);
  setTextRole(sub, TextRole::caption, Tone::secondary);
}

void IdentityTile::mouseReleaseEvent(QMouseEvent *e) {
  // A press that is dragged off the tile and released outside does not count, so a tap can still
  // be called off. The menu button takes its own clicks, which therefore do not arrive here as
  // taps.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_onTap)
    m_onTap();
  QWidget::mouseReleaseEvent(e);
}

void IdentityTile::paintEvent(QPaintEvent *) {
  // The faint tint marks a tile that a click would act on, so the active one goes without.
  if (!underMouse() || m_active)
    return;
  QPainter p(this);
  p.fillRect(rect(), withAlpha(TmColors::textPrimary(), 0.04));
}

// --- rename dialog -------------------------------------------------------------------------------

RenameDialog::RenameDialog(const QString &current, QWidget *parent)
    : Dialog(QStringLiteral("Rename identity"), parent) {
  setObjectName(QStringLiteral("renameDialog"));
  setMinimumWidth(380);
  auto *label = new QLabel(QStringLiteral("Name"), this);
  label->setTextFormat(Qt::PlainText);
  auto *field = new QLineEdit(current, this);
  field->setObjectName(QStringLiteral("renameField"));
  field->setAccessibleName(QStringLiteral("Name"));
  field->setMinimumHeight(34);
  content()->addWidget(label);
  content()->addWidget(field);
  // An invalid variant means cancel. rename() tells it from Save by isValid(), so Save has to
  // answer with a real string, even an empty one.
  addAction(QStringLiteral("Cancel"), QVariant());
  QPushButton *save = addAction(QStringLiteral("Save"), QVariant(), ActionRole::primary);
  save->setObjectName(QStringLiteral("renameSave"));
  // Save answers with the field's text, not with a fixed value.
  save->disconnect(this);
  // The text is read at the click and not when the dialog is built. Return in the field gives the
  // same answer.
  connect(save, &QPushButton::clicked, this, [this, field] { finish(field->text()); });
  connect(field, &QLineEdit::returnPressed, this, [this, field] { finish(field->text()); });
  setTextRole(label, TextRole::caption);
  field->setFocus(Qt::OtherFocusReason);
  // The old name is selected, so typing replaces it at once.
  field->selectAll();
}

// --- page ----------------------------------------------------------------------------------------

ManageIdentitiesPage::ManageIdentitiesPage(QWidget *parent)
    : Page(QStringLiteral("Identities"), new QWidget, parent) {
  setObjectName(QStringLiteral("manageIdentitiesPage"));
  auto *addButton = new QToolButton(this);
  addButton->setObjectName(QStringLiteral("addIdentity"));
  addButton->setToolTip(QStringLiteral("Add identity"));
  addButton->setAccessibleName(QStringLiteral("Add identity"));
  addButton->setAutoRaise(true);
  addButton->setIconSize(QSize(22, 22));
  addButton->setIcon(glyphIcon(IconKind::add, Tone::primary, 22));
  connect(addButton, &QToolButton::clicked, this, [this] { add(); });
  addAction(addButton);
  auto *layout = new QVBoxLayout(body());
  layout->setContentsMargins(0, 0, 0, 0);
  // Changes made through the controller come back by this signal, so the actions below do not
  // update the list themselves; republish() is the exception, for its spinner.
  connect(&IdentityController::instance(), &IdentityController::changed, this,
          &ManageIdentitiesPage::rebuild);
  rebuild();
}

// Replaces the whole content. Widget pointers into the old content must not be kept across a call,
// which is why the coroutines hold records and ids.
void ManageIdentitiesPage::rebuild() {
  QLayout *layout = body()->layout();
  if (m_content) {
    layout->removeWidget(m_content);
    // The old content is hidden at once but deleted later, because a rebuild can start inside a
    // click or menu handler of one of its own widgets. Deleting it directly would pull the object
    // from under the running handler.
    m_content->hide();
    m_content->deleteLater();
  }
  const auto &identities = IdentityController::instance();
  const QList<IdentityRecord> records = identities.identities();
  // An empty list is replaced by an invitation whose button runs the same add() as the one in the
  // header.
  if (records.isEmpty()) {
    auto *create = new QPushButton(QStringLiteral("Create identity"));
    create->setObjectName(QStringLiteral("createIdentity"));
    create->setMinimumHeight(40);
    create->setIconSize(QSize(18, 18));
    connect(create, &QPushButton::clicked, this, [this] { add(); });
    create->setIcon(glyphIcon(IconKind::add, Tone::onAccent, 18));
    setButtonKind(create, ButtonKind::filled);
    auto *empty = new EmptyState(IconKind::person, QStringLiteral("No identities yet"),
                                 QStringLiteral("Create your first Tallowmark identity to get started."),
                                 QMargins(24, 24, 24, 24), 56, create);
    // Made without a parent; it gets one at the end of this method, where both branches meet.
    auto *centre = new QWidget;
    centre->setObjectName(QStringLiteral("identitiesEmpty"));
    auto *c = new QVBoxLayout(centre);
    c->addStretch(1);
    c->addWidget(empty, 0, Qt::AlignHCenter);
    c->addStretch(1);
    m_content = centre;
  } else {
    auto *scroll = new QScrollArea;
    setScrollsWithFocus(scroll);
    scroll->setObjectName(QStringLiteral("identitiesList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *outer = new QWidget;
    auto *page = new QVBoxLayout(outer);
    page->setContentsMargins(0, 8, 0, 8);
    auto *centre = new QHBoxLayout;
    auto *column = new QWidget(outer);
    column->setObjectName(QStringLiteral("identitiesColumn"));
    // The cap works with the stretches below: 1000 against 1 and 1 gives the column nearly the
    // whole width until it reaches 720, and the spacers share the rest. In a 1000 pixel page it is
    // 720 wide with 140 on either side.
    column->setMaximumWidth(720);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *list = new QVBoxLayout(column);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    const std::optional<QString> activeId = identities.activeId();
    for (qsizetype i = 0; i < records.size(); ++i) {
      // A copy for the callbacks, which are called long after the local list of records is gone.
      const IdentityRecord r = records[i];
      // Dividers stand only between tiles: three records get two, a single one gets none.
      if (i > 0) {
        auto *line = new QFrame(column);
        line->setObjectName(QStringLiteral("identityDivider"));
        line->setFixedHeight(1);
        line->setProperty("tmSeparator", true);
        line->setAttribute(Qt::WA_StyledBackground, true);
        list->addWidget(line);
      }
      // The callbacks are held by the tile and its menu, so they look at the page through a
      // guarded pointer and do nothing once it is gone.
      QPointer<ManageIdentitiesPage> self(this);
      auto *tile = new IdentityTile(
          r, activeId == r.id, m_busyId == r.id,
          [self, r] {
            if (self)
              self->switchTo(r, true);
          },
          [self, r](RowAction action) {
            if (self)
              self->onAction(r, action);
          },
          column);
      list->addWidget(tile);
    }
    centre->addStretch(1);
    centre->addWidget(column, 1000);
    centre->addStretch(1);
    page->addLayout(centre);
    page->addStretch(1);
    // The scroll area takes ownership of outer, and with it the column and tiles, so deleting
    // m_content frees the lot.
    scroll->setWidget(outer);
    scroll->viewport()->setAutoFillBackground(false);
    setSurface(outer, SurfaceRole::clear);
    m_content = scroll;
  }
  // Setting a parent hides a widget in Qt, hence the explicit show() after it is in the layout.
  m_content->setParent(body());
  layout->addWidget(m_content);
  m_content->show();
}

// The started tasks are not awaited. Their record parameters are taken by value, so the reference
// passed in here need not outlive the call.
void ManageIdentitiesPage::onAction(const IdentityRecord &record, RowAction action) {
  switch (action) {
  case RowAction::switchTo:
    // Picking the menu item is clear enough, so it switches without a question; a tap on the tile
    // passes true and asks first, as it is easily made by accident.
    switchTo(record, false);
    break;
  case RowAction::rename:
    rename(record);
    break;
  case RowAction::republish:
    republish(record);
    break;
  case RowAction::remove:
    remove(record);
    break;
  }
}

QCoro::Task<void> ManageIdentitiesPage::add() {
  QPointer<ManageIdentitiesPage> self(this);
  const QString purpose = QStringLiteral("personal");
  const std::optional<IdentitySetupResult> result = co_await openIdentitySetup(this, purpose, false);
  // No result means the set-up was left or could not be opened; in both cases there is nothing to
  // announce.
  if (!self || !result)
    co_return;
  showMessageBar(self,
                 QStringLiteral("Identity ") + quoted(result->record.nickname) + QStringLiteral(" is ready"));
}

// Makes the record the active identity, after a dialog if ask is true. The record is a copy in the
// coroutine's frame: the tile that started this may be deleted by a rebuild during the wait.
QCoro::Task<void> ManageIdentitiesPage::switchTo(IdentityRecord record, bool ask) {
  QPointer<ManageIdentitiesPage> self(this);
  auto &identities = IdentityController::instance();
  // Already active, so there is neither a dialog nor a write nor a message.
  if (identities.activeId() == record.id)
    co_return;
  if (ask) {
    auto *dialog = new Dialog(QStringLiteral("Switch to ") + quoted(record.nickname) + QStringLiteral("?"));
    dialog->setObjectName(QStringLiteral("switchIdentityDialog"));
    auto *text = new QLabel(
        QStringLiteral("Signatures, sign-ins and messages will use this identity until you switch again."),
        dialog);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    setTextRole(text, TextRole::body);
    dialog->content()->addWidget(text);
    dialog->addAction(QStringLiteral("Cancel"), QStringLiteral("cancel"));
    QPushButton *go =
        dialog->addAction(QStringLiteral("Switch"), QStringLiteral("switch"), Dialog::ActionRole::primary);
    // Return confirms the switch, and the button has the focus from the start.
    go->setDefault(true);
    go->setFocus(Qt::OtherFocusReason);
    const QVariant answer = co_await dialog->open(this);
    // Only the exact answer "switch" goes on. Cancel, and a dialog closed without a choice, both
    // stop here, as does a page that went away meanwhile.
    if (!self || answer.toString() != QLatin1String("switch"))
      co_return;
  }
  try {
    const QString id = record.id;
    co_await identities.setActive(id);
    // The switch is complete by now whether or not the page still exists; the guard decides only
    // whether there is a place to show the message.
    if (self)
      showMessageBar(self, QStringLiteral("Switched to ") + quoted(record.nickname));
  } catch (const std::exception &e) {
    if (self)
      showErrorSnack(self, QStringLiteral("Couldn't switch identity: ") +
                               errorText(e, QStringLiteral("your change")));
  }
}

QCoro::Task<void> ManageIdentitiesPage::rename(IdentityRecord record) {
  QPointer<ManageIdentitiesPage> self(this);
  auto *dialog = new RenameDialog(record.nickname);
  const QVariant answer = co_await dialog->open(this);
  // An invalid answer is the dialog's Cancel, while an emptied field comes back valid and is
  // caught by the next test.
  if (!self || !answer.isValid())
    co_return;
  const QString name = answer.toString().trimmed();
  // Blank names are refused without a message, and an unchanged one is not written: "Work " is
  // trimmed to "Work" and equals the old name.
  if (name.isEmpty() || name == record.nickname)
    co_return;
  try {
    // Only the nickname is filled in; the other parts of the changes stay as they are made by
    // default.
    IdentityChanges changes;
    changes.nickname = name;
    const QString id = record.id;
    co_await IdentityController::instance().updateIdentity(id, changes);
    if (self)
      showMessageBar(self, QStringLiteral("Renamed to ") + quoted(name));
  } catch (const std::exception &e) {
    if (self)
      showErrorSnack(self, QStringLiteral("Rename failed: ") + errorText(e, QStringLiteral("your change")));
  }
}

// Publishes the identity again with a spinner on its tile. Unlike the other actions it rebuilds
// the list itself, before and after the wait, because m_busyId belongs to the page and the
// controller knows nothing of it.
QCoro::Task<void> ManageIdentitiesPage::republish(IdentityRecord record) {
  QPointer<ManageIdentitiesPage> self(this);
  m_busyId = record.id;
  // Has to follow the assignment, since the tiles read m_busyId while they are built. The rebuild
  // also replaces the tile whose menu started this call; its deletion is deferred, so that menu
  // handler can still return.
  rebuild();
  // The error is kept as text so that success and failure share the clean-up below. The message
  // comes after it, once the spinner is gone.
  std::optional<QString> failure;
  try {
    co_await republishIdentity(record);
  } catch (const std::exception &e) {
    failure = errorText(e);
  }
  if (!self)
    co_return;
  // Cleared before the rebuild, otherwise the new tile would again show a spinner in place of its
  // menu.
  self->m_busyId.reset();
  self->rebuild();
  if (failure)
    showErrorSnack(self, QStringLiteral("Publish failed: ") + *failure);
  else
    showMessageBar(self, QStringLiteral("Published ") + quoted(record.nickname));
}

// Asks first, then deletes the identity and after it the messages stored for it. The record is a
// copy, so its id and nickname are still at hand after the tile is gone.
QCoro::Task<void> ManageIdentitiesPage::remove(IdentityRecord record) {
  QPointer<ManageIdentitiesPage> self(this);
  auto *dialog = new Dialog(QStringLiteral("Delete identity?"));
  dialog->setObjectName(QStringLiteral("deleteIdentityDialog"));
  auto *text = new QLabel(QStringLiteral("This permanently deletes ") + quoted(record.nickname) +
                              QStringLiteral(" and its keys from this device. This cannot be undone."),
                          dialog);
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  dialog->content()->addWidget(text);
  // The kit's destructive action is danger-coloured text; this one is filled.
  auto *row = new QHBoxLayout;
  // The stretch pushes both buttons to the right edge.
  row->addStretch(1);
  auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
  cancel->setObjectName(QStringLiteral("dialogAction"));
  auto *confirm = new QPushButton(QStringLiteral("Delete"), dialog);
  confirm->setObjectName(QStringLiteral("deleteConfirm"));
  row->addWidget(cancel);
  row->addWidget(confirm);
  dialog->content()->addSpacing(6);
  dialog->content()->addLayout(row);
  // These buttons are not made by addAction(), so they have to finish the dialog themselves. The
  // dialog is the receiver, and the connections go with it.
  QObject::connect(cancel, &QPushButton::clicked, dialog,
                   [dialog] { dialog->finish(QStringLiteral("cancel")); });
  QObject::connect(confirm, &QPushButton::clicked, dialog,
                   [dialog] { dialog->finish(QStringLiteral("delete")); });
  setTextRole(text, TextRole::body);
  setButtonKind(cancel, ButtonKind::text);
  setButtonKind(confirm, ButtonKind::danger);
  const QVariant answer = co_await dialog->open(this);
  // Deleting needs the exact answer "delete"; a cancelled or otherwise closed dialog leaves
  // everything as it was.
  if (!self || answer.toString() != QLatin1String("delete"))
    co_return;
  try {
    const QString id = record.id;
    // The identity goes first. If this throws, the next line is skipped and the stored messages
    // stay with the identity that is still there.
    co_await IdentityController::instance().remove(id);
    // Not guarded by self: once the identity is deleted its messages are removed too, even if the
    // page was closed in between.
    co_await MessagingStore::instance().removeOwner(id);
    if (self)
      showMessageBar(self, QStringLiteral("Deleted ") + quoted(record.nickname));
  } catch (const std::exception &e) {
    if (self)
      showErrorSnack(self, QStringLiteral("Delete failed: ") + errorText(e, QStringLiteral("your change")));
  }
}

QCoro::Task<void> openManageIdentities(QWidget *context) {
  // Tries the navigator of the context, then the application's; without either it returns and
  // nothing opens.
  Navigator *nav = context ? Navigator::of(context) : nullptr;
  if (!nav)
    nav = navigatorKey().navigator();
  if (!nav)
    co_return;
  auto *page = new ManageIdentitiesPage;
  // Resumes when the page is left, so a caller that awaits this task goes on only after the user
  // is done. The page's answer is not used.
  co_await nav->push(page);
}

} // namespace tallowmark
