/*
 * Builds the form that adds contacts to a group and runs the add as a coroutine. The constructor
 * offers the contacts who aren't members yet, and a pick goes through toggle() into the selection.
 * refresh() then derives the button, the error banner and the input lock from the fields, so a
 * change to those fields needs a refresh() after it. add() raises the busy flag, awaits
 * GroupMessaging, and either closes the page with the result or keeps an error text to show.
 */
#include "AddGroupMembersPage.h"

#include "BusyButton.h"
#include "ChatForms.h"
#include "ContactPicker.h"

#include "messaging/FailureNames.h"
#include "messaging/GroupMessaging.h"
#include "messaging/IdentityLookup.h"
#include "messaging/MessagingStore.h"
#include "ui/Palette.h"
#include "ui/widgets/FormColumn.h"
#include "ui/widgets/ResultBanner.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

namespace tallowmark {

namespace {

QWidget *groupNotFound() {
  auto *w = new QWidget;
  auto *col = new QVBoxLayout(w);
  auto *l = chatform::secondaryText(QStringLiteral("Group not found"), QStringLiteral("groupNotFound"));
  l->setAlignment(Qt::AlignCenter);
  col->addWidget(l, 1);
  return w;
}

// Messages that can be handed on: a text, and no error.
int shareableCount(const QString &ownerId, const QString &groupId) {
  int n = 0;
  for (const MessageRecord &m : MessagingStore::instance().messagesWith(ownerId, groupThreadKey(groupId)))
    if (!m.body.isEmpty() && m.error.isEmpty())
      ++n;
  return n;
}

} // namespace

AddGroupMembersPage::AddGroupMembersPage(OwnerContext owner, QString groupId, QWidget *parent)
    : Page(QString(), new QWidget, parent), m_owner(std::move(owner)), m_groupId(std::move(groupId)) {
  setObjectName(QStringLiteral("addGroupMembersPage"));
  auto *host = new QVBoxLayout(body());
  host->setContentsMargins(0, 0, 0, 0);
  const auto &store = MessagingStore::instance();
  const auto group = store.group(m_owner.id, m_groupId);
  // Returning here leaves the form's pointers null. refresh() stops at the null button, and with
  // no picker the selection stays empty, so add() leaves before it reads the share box.
  if (!group) {
    host->addWidget(groupNotFound());
    return;
  }
  setTitle(QStringLiteral("Add to ") + group->name);
  auto *form = new FormColumn;
  host->addWidget(form);
  m_form = form->column();

  QList<Contact> candidates;
  for (const Contact &c : store.contacts(m_owner.id))
    if (!group->members.contains(c.vladHex))
      candidates.append(c);
  if (candidates.isEmpty()) {
    form->addWidget(chatform::secondaryText(
        QStringLiteral("Everyone in your contacts is already in this group. Add a contact "
                       "by their VLAD first."),
        QStringLiteral("noCandidates")));
  } else {
    m_picker = new ContactPicker(candidates, {}, [this](const QString &v) { toggle(v); });
    form->addWidget(m_picker);
  }

  const int count = shareableCount(m_owner.id, m_groupId);
  m_share = new QCheckBox(QStringLiteral("Share chat history"));
  m_share->setObjectName(QStringLiteral("share-history"));
  m_share->setEnabled(count > 0);
  form->addWidget(m_share);
  // The note names the smaller of the count and the history limit: 3 shareable messages read as
  // "the last 3 messages" unless the limit is lower.
  form->addWidget(chatform::secondaryText(
      count > 0 ? QStringLiteral("Send the new members the last %1 messages on this device. "
                                 "They'll see them as shared by you.")
                      .arg(std::min(count, GroupMessaging::kMaxHistoryMessages))
                : QStringLiteral("There are no messages to share yet."),
      QStringLiteral("shareHistoryNote")));

  m_error = chatform::addErrorBanner(form, QStringLiteral("Couldn't add people"),
                                     QStringLiteral("addMembersError"));
  m_button = new BusyButton(QStringLiteral("Add people"), IconKind::personAdd);
  m_button->setObjectName(QStringLiteral("add-members"));
  m_button->setBusyText(QStringLiteral("Adding…"));
  connect(m_button, &QPushButton::clicked, this, [this] { add(); });
  form->addWidget(m_button);
  refresh();
}

void AddGroupMembersPage::toggle(const QString &vladHex) {
  chatform::togglePicked(m_selected, vladHex);
  refresh();
}

void AddGroupMembersPage::refresh() {
  if (!m_button)
    return;
  m_button->setLabel(m_selected.isEmpty() ? QStringLiteral("Add people")
                                          : QStringLiteral("Add %1").arg(m_selected.size()));
  // setBusy() also enables the button when not busy, so the stricter setEnabled() has to follow
  // it; in the other order an empty selection would leave the button clickable.
  m_button->setBusy(m_busy);
  m_button->setEnabled(!m_busy && !m_selected.isEmpty());
  chatform::showError(m_error, m_errorText, QStringLiteral("Couldn't add people"));
  // Makes the whole column ignore the mouse during an add, including the share box, which has no
  // busy handling of its own.
  m_form->setAttribute(Qt::WA_TransparentForMouseEvents, m_busy);
  if (m_picker)
    m_picker->setEnabled(!m_busy);
}

QCoro::Task<void> AddGroupMembersPage::add() {
  const auto own = IdentityLookup::selfVlad(m_owner.id);
  const auto group = MessagingStore::instance().group(m_owner.id, m_groupId);
  // The busy check stops a second add while one is awaited. The group is looked up anew because it
  // may have gone since the page was built.
  if (!own || !group || m_selected.isEmpty() || m_busy)
    co_return;
  // The page can be destroyed during the await, so the coroutine tests this pointer before
  // touching a member again.
  QPointer<AddGroupMembersPage> self(this);
  m_busy = true;
  m_errorText.reset();
  refresh();
  // Local copies keep the arguments alive and unchanged across the await, even if the page and its
  // fields are gone.
  const OwnerContext owner = m_owner;
  const GroupChat g = *group;
  const QStringList members = m_selected;
  const QString vlad = *own;
  const bool share = m_share->isChecked();
  const GroupSendResult result = co_await GroupMessaging::addMembers(owner, g, members, vlad, share);
  if (!self)
    co_return;
  if (!result.error) {
    // The busy flag stays set on success, so a late click can't start another add while the page
    // closes.
    finish(QVariant::fromValue(result));
    co_return;
  }
  m_busy = false;
  // The list holds both the existing members and those being added, so names can be found for
  // either.
  m_errorText = withNames(*result.error, owner.id, g.members + members);
  refresh();
}

} // namespace tallowmark
