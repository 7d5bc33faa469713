/*
 * Draws the group page from a fresh read of the store: rebuild() drops the whole content widget
 * and lays out a new one, so no row is patched in place. A store change that touches this group or
 * the owner's contacts triggers it again. Clicks on the rows start coroutines that can outlive the
 * page, so they copy what they need before they suspend, and test a QPointer before they touch the
 * page again. confirmAndLeaveGroup() stands outside the class and needs just a widget on which to
 * show its dialog and messages.
 */
#include "GroupInfoPage.h"

#include "AddGroupMembersPage.h"
#include "ChatLayout.h"
#include "ReportPartial.h"
#include "ui/Style.h"
#include "ui/widgets/Avatar.h"

#include "messaging/FailureNames.h"
#include "messaging/GroupConversations.h"
#include "messaging/GroupMessaging.h"
#include "messaging/IdentityLookup.h"
#include "messaging/Messaging.h"
#include "messaging/MessagingStore.h"
#include "ui/Dialog.h"
#include "ui/ErrorSnack.h"
#include "ui/Icons.h"
#include "ui/Navigator.h"
#include "ui/Palette.h"
#include "ui/Theme.h"
#include "ui/widgets/SectionLabel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <functional>

namespace tallowmark {

namespace {

// Plain text is forced because QLabel otherwise guesses the format, and a name such as
// "<b>Ann</b>" would be rendered as markup instead of shown as typed. Word wrap lets long names
// and notices grow in height within the column.
QLabel *text(const QString &t, TextRole role, Tone tone) {
  auto *l = new QLabel(t);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  setTextRole(l, role, tone);
  return l;
}

// A row with a leading mark and a label that runs its action when clicked.
class ActionRow : public QWidget {
public:
  // An empty action turns the row into a plain notice: the cursor is left alone and clicks do
  // nothing, as with "You left this group".
  ActionRow(IconKind icon, const QString &label, Tone tone, bool tinted, std::function<void()> action)
      : m_action(std::move(action)) {
    auto *h = new QHBoxLayout(this);
    h->setContentsMargins(8, 8, 8, 8);
    h->setSpacing(12);
    auto *mark = new QLabel;
    mark->setFixedSize(40, 40);
    auto *inside = new QHBoxLayout(mark);
    inside->setContentsMargins(0, 0, 0, 0);
    inside->addWidget(new IconView(icon, 20, tone), 0, Qt::AlignCenter);
    if (tinted)
      setPill(mark, tone);
    h->addWidget(mark);
    h->addWidget(text(label, TextRole::bodyStrong, tone), 1);
    if (m_action)
      setCursor(Qt::PointingHandCursor);
  }

protected:
  // Acts on release and tests the position, so a press that is dragged off the row before letting
  // go is cancelled, as with an ordinary button.
  void mouseReleaseEvent(QMouseEvent *e) override {
    if (m_action && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
      m_action();
  }

private:
  std::function<void()> m_action;
};

// uninvited: the roster never reached them; retry (the admin's) sends it again.
QWidget *memberRow(const QString &ownerId, const QString &vlad, bool admin, bool uninvited,
                   std::function<void(QPushButton *)> retry) {
  auto *w = new QWidget;
  w->setObjectName(QStringLiteral("member") + vlad);
  auto *h = new QHBoxLayout(w);
  h->setContentsMargins(8, 6, 8, 6);
  h->setSpacing(12);
  const QString name = groupMemberName(ownerId, vlad);
  // The initials follow the displayed name but the colour is computed from the id, so renaming a
  // contact leaves their colour unchanged.
  h->addWidget(new Avatar(Avatar::initialsFor(name), QColor::fromRgba(Avatar::accentFor(vlad)), 20));
  auto *texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(text(name, TextRole::body, Tone::primary));
  auto *sub = new QLabel(shortId(vlad));
  sub->setTextFormat(Qt::PlainText);
  setTextRole(sub, TextRole::mono, Tone::secondary);
  texts->addWidget(sub);
  if (uninvited) {
    auto *failed = text(QStringLiteral("Invite failed — they haven't got the group yet"), TextRole::caption,
                        Tone::warning);
    failed->setObjectName(QStringLiteral("inviteFailed"));
    texts->addWidget(failed);
  }
  h->addLayout(texts, 1);
  // The note above depends on uninvited alone, while the button also needs a retry, which
  // rebuild() fills in just for the admin. The button is passed to the handler so that it can be
  // disabled during the send.
  if (uninvited && retry) {
    auto *again = makeButton(QStringLiteral("Try again"), ButtonKind::tonal);
    again->setObjectName(QStringLiteral("retryInvite"));
    QObject::connect(again, &QPushButton::clicked, again, [again, retry] { retry(again); });
    h->addWidget(again);
  }
  if (admin) {
    auto *badge = new QLabel(QStringLiteral("Admin"));
    badge->setObjectName(QStringLiteral("adminBadge"));
    setPill(badge, Tone::accent);
    h->addWidget(badge);
  }
  return w;
}

QWidget *notFound() {
  auto *w = new QWidget;
  auto *col = new QVBoxLayout(w);
  auto *l = text(QStringLiteral("Group not found"), TextRole::body, Tone::secondary);
  l->setObjectName(QStringLiteral("groupNotFound"));
  l->setAlignment(Qt::AlignCenter);
  col->addWidget(l, 1);
  return w;
}

} // namespace

GroupInfoPage::GroupInfoPage(OwnerContext owner, QString groupId, QWidget *parent)
    : Page(QStringLiteral("Group info"), new QWidget, parent), m_owner(std::move(owner)),
      m_groupId(std::move(groupId)) {
  setObjectName(QStringLiteral("groupInfoPage"));
  // The base class received an empty widget as its body; this layout on it holds one child at a
  // time, m_content.
  m_host = new QVBoxLayout(body());
  m_host->setContentsMargins(0, 0, 0, 0);
  // The page shows the group and its members by the owner's contact names.
  connect(&MessagingStore::instance(), &MessagingStore::changed, this, [this](const MessagingChanges &c) {
    if (c.groupChanged(m_owner.id, m_groupId) || c.anyContactOf(m_owner.id))
      rebuild();
  });
  rebuild();
}

void GroupInfoPage::rebuild() {
  // Deleting the widget also takes it out of m_host, and on the first call the pointer is null,
  // which delete accepts. Both paths below assign m_content again, so it does not dangle after the
  // call. The new scroll area starts at the top.
  delete m_content;
  const auto group = MessagingStore::instance().group(m_owner.id, m_groupId);
  if (!group) {
    setTitle(QString());
    m_content = notFound();
    m_host->addWidget(m_content);
    return;
  }
  // Set on every pass because the branch above clears it: a group that is found again gets its
  // title back.
  setTitle(QStringLiteral("Group info"));
  const GroupChat g = *group;
  const auto own = IdentityLookup::selfVlad(m_owner.id);
  // Without an identity of my own nobody counts as me and no admin action is offered. The test of
  // left takes those actions from an admin who has left, even if the stored record still names
  // them.
  const bool iAmAdmin = own && *own == g.adminVladHex && !g.left;

  auto *scroll = makeScrollArea(nullptr);
  scroll->setObjectName(QStringLiteral("groupInfoList"));
  auto *column = new QWidget;
  column->setMaximumWidth(560);
  auto *col = new QVBoxLayout(column);
  col->setContentsMargins(24, 24, 24, 24);
  col->setSpacing(4);

  auto *avatar = new Avatar(Avatar::initialsFor(g.name), QColor::fromRgba(Avatar::accentFor(g.groupId)), 36);
  col->addWidget(avatar, 0, Qt::AlignHCenter);
  auto *name = text(g.name, TextRole::title, Tone::primary);
  name->setObjectName(QStringLiteral("groupInfoName"));
  name->setAlignment(Qt::AlignHCenter);
  col->addWidget(name);
  if (!g.adminVerified) {
    auto *warn =
        text(QStringLiteral("The admin's identity hasn't been verified yet. It will be once their log "
                            "resolves on the network."),
             TextRole::caption, Tone::warning);
    warn->setObjectName(QStringLiteral("unverifiedAdmin"));
    warn->setAlignment(Qt::AlignHCenter);
    col->addWidget(warn);
  }
  auto *count = new SectionLabel(QString::number(g.members.size()) + QStringLiteral(" members"));
  count->setObjectName(QStringLiteral("memberCount"));
  col->addWidget(count);

  QPointer<GroupInfoPage> self(this);
  if (iAmAdmin) {
    auto *add = new ActionRow(IconKind::personAdd, QStringLiteral("Add people"), Tone::accent, true, [self] {
      if (self)
        self->addPeople();
    });
    add->setObjectName(QStringLiteral("group-add-people"));
    col->addWidget(add);
  }
  // Admin first, then me, then the others in roster order.
  QStringList order;
  // An admin id that is not in the roster gets no row; the order holds roster members only.
  if (g.members.contains(g.adminVladHex))
    order.append(g.adminVladHex);
  if (own && g.members.contains(*own) && !order.contains(*own))
    order.append(*own);
  for (const QString &m : g.members)
    if (!order.contains(m))
      order.append(m);
  for (const QString &m : order) {
    std::function<void(QPushButton *)> retry;
    if (iAmAdmin)
      retry = [self, m](QPushButton *button) {
        if (!self)
          return;
        // Disabled before the send starts, so a second click cannot start another invite while the
        // first is pending. The redraw at the end of reinvite() replaces this button.
        button->setEnabled(false);
        self->reinvite(m);
      };
    col->addWidget(memberRow(m_owner.id, m, m == g.adminVladHex, g.uninvited.contains(m), retry));
  }

  col->addWidget(makeSeparator());
  if (g.left) {
    auto *row = new ActionRow(IconKind::infoOutline, QStringLiteral("You left this group"), Tone::secondary,
                              false, {});
    row->setObjectName(QStringLiteral("groupLeftRow"));
    col->addWidget(row);
  } else {
    auto *row = new ActionRow(IconKind::close, QStringLiteral("Leave group"), Tone::danger, false, [self] {
      if (self)
        self->leave();
    });
    row->setObjectName(QStringLiteral("group-leave"));
    col->addWidget(row);
  }
  col->addStretch(1);

  auto *center = new QWidget;
  auto *h = new QHBoxLayout(center);
  h->setContentsMargins(0, 0, 0, 0);
  // The column takes nearly all the width until its maximum of 560, then the two stretches share
  // the rest: at 1000 wide, 440 is left over and each side gets 220.
  h->addStretch(1);
  h->addWidget(column, 100);
  h->addStretch(1);
  scroll->setWidget(center);
  m_content = scroll;
  m_host->addWidget(m_content);
}

QCoro::Task<void> GroupInfoPage::addPeople() {
  QPointer<GroupInfoPage> self(this);
  Navigator *nav = Navigator::of(this);
  if (!nav)
    co_return;
  QWidget *page = new AddGroupMembersPage(m_owner, m_groupId);
  const QVariant result = co_await nav->push(page);
  // The page can be gone once the pushed page closes, so self is tested before m_owner is read. A
  // result of another type, such as an empty QVariant, means there is no send to report.
  if (!self || !result.canConvert<GroupSendResult>())
    co_return;
  reportPartial(this, m_owner.id, result.value<GroupSendResult>(), QStringLiteral("reach"));
}

QCoro::Task<void> GroupInfoPage::reinvite(QString member) {
  QPointer<GroupInfoPage> self(this);
  const auto group = MessagingStore::instance().group(m_owner.id, m_groupId);
  const auto own = IdentityLookup::selfVlad(m_owner.id);
  if (!group || !own)
    co_return;
  // These copies live in the coroutine's frame and stay valid through the wait, whatever happens
  // to the page. member is a value for the same reason: the lambda it came from belongs to a
  // button that a rebuild() during the send deletes.
  const OwnerContext owner = m_owner;
  const GroupChat g = *group;
  const QString vlad = *own;
  const GroupSendResult result = co_await GroupMessaging::reinvite(owner, g, member, vlad);
  if (!self)
    co_return;
  if (result.error)
    showErrorSnack(this, withNames(*result.error, owner.id, g.members));
  else
    reportPartial(this, owner.id, result, QStringLiteral("invite"));
  // The mark stays until the roster reaches them: the row is drawn again either way.
  rebuild();
}

QCoro::Task<void> GroupInfoPage::leave() {
  const auto group = MessagingStore::instance().group(m_owner.id, m_groupId);
  if (!group)
    co_return;
  QWidget *context = this;
  const OwnerContext owner = m_owner;
  const GroupChat g = *group;
  // Nothing of this page is used after the wait, so no QPointer is needed here; the called
  // function guards the context itself.
  co_await confirmAndLeaveGroup(context, owner, g);
}

// Yields false when there is no own identity, when the dialog is cancelled, when context is
// destroyed while the dialog is open, and when the leave returns an error.
QCoro::Task<bool> confirmAndLeaveGroup(QWidget *context, OwnerContext owner, GroupChat group) {
  QPointer<QWidget> shown(context);
  const auto own = IdentityLookup::selfVlad(group.ownerId);
  if (!own)
    co_return false;
  const bool admin = *own == group.adminVladHex;
  QStringList others;
  for (const QString &m : group.members)
    if (m != *own)
      others.append(m);
  QString body = QStringLiteral("You'll stop getting messages from this group. ");
  // others keeps roster order, and its first entry is named as successor: if A is the admin of A,
  // B, C and leaves, the text names B. An admin who is alone in the group gets no such sentence.
  if (admin && !others.isEmpty())
    body += groupMemberName(group.ownerId, others.first()) + QStringLiteral(" will become the admin. ");
  body += QStringLiteral("Only the admin can add you back.");

  auto *dialog = new Dialog(QStringLiteral("Leave \"") + group.name + QStringLiteral("\"?"));
  auto *label = new QLabel(body);
  label->setObjectName(QStringLiteral("leaveGroupText"));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  dialog->content()->addWidget(label);
  dialog->addAction(QStringLiteral("Cancel"), false);
  dialog->addAction(QStringLiteral("Leave group"), true, Dialog::ActionRole::destructive);
  const QVariant answer = co_await dialog->open(context);
  // A context that vanished counts as a refusal, so no leave is sent even if the answer was yes.
  if (!shown || !answer.toBool())
    co_return false;

  const QString vlad = *own;
  const GroupSendResult result = co_await GroupMessaging::leave(owner, group, vlad);
  // By now the leave has been attempted, so the real outcome is returned even though there is no
  // widget left to report it on.
  if (!shown)
    co_return !result.error;
  if (!result.error) {
    reportPartial(shown, group.ownerId, result, QStringLiteral("tell"));
    co_return true;
  }
  showErrorSnack(shown, withNames(*result.error, group.ownerId, group.members));
  co_return false;
}

} // namespace tallowmark
