/*
 * Collects a name and a set of contacts, then creates the group in a coroutine. The widgets mirror
 * three pieces of state, the picked contacts, the busy flag and the error text, and refresh()
 * carries a change in them to the screen, so it has to follow each change. On failure the form
 * unlocks with its input kept; on success the page finishes with the new group and reports members
 * that were missed on the screen beneath.
 */
#include "NewGroupPage.h"

#include "BusyButton.h"
#include "ChatForms.h"
#include "ContactPicker.h"
#include "ReportPartial.h"

#include "messaging/FailureNames.h"
#include "messaging/GroupMessaging.h"
#include "messaging/IdentityLookup.h"
#include "messaging/MessagingStore.h"
#include "ui/MessageBarHost.h"
#include "ui/Navigator.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"
#include "ui/widgets/FormColumn.h"
#include "ui/widgets/ResultBanner.h"
#include "ui/widgets/SectionLabel.h"

#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <memory>

namespace tallowmark {

NewGroupPage::NewGroupPage(OwnerContext owner, QWidget *parent)
    : Page(QStringLiteral("New group chat"), new FormColumn, parent), m_owner(std::move(owner)) {
  setObjectName(QStringLiteral("newGroupPage"));
  auto *form = static_cast<FormColumn *>(body());
  m_form = form->column();

  QLabel *nameLabel = chatform::secondaryText(QStringLiteral("Group name"), QStringLiteral("groupNameLabel"));
  form->addWidget(nameLabel);
  m_name = new QLineEdit;
  nameLabel->setBuddy(m_name);
  m_name->setObjectName(QStringLiteral("group-name"));
  m_name->setPlaceholderText(QStringLiteral("e.g. Weekend plans"));
  m_name->setMaxLength(kMaxNameLength);
  m_name->setMinimumHeight(38);
  // refresh() also uses the people label, the error banner and the button, which are set further
  // down, so the name's text must not change before the constructor reaches its own refresh().
  connect(m_name, &QLineEdit::textChanged, this, [this] { refresh(); });
  connect(m_name, &QLineEdit::returnPressed, this, [this] { focusNextChild(); });
  form->addWidget(m_name);

  m_people = new SectionLabel(QStringLiteral("Add people"));
  m_people->setObjectName(QStringLiteral("addPeopleLabel"));
  form->addWidget(m_people);
  const QList<Contact> contacts = MessagingStore::instance().contacts(m_owner.id);
  // With no contacts m_picker stays null and nothing can be picked, so canCreate() stays false.
  if (contacts.isEmpty()) {
    form->addWidget(
        chatform::secondaryText(QStringLiteral("You don't have any contacts yet. Add a contact by their VLAD "
                                               "first, then come back to start a group."),
                                QStringLiteral("noContacts")));
  } else {
    m_picker = new ContactPicker(contacts, {}, [this](const QString &v) { toggle(v); });
    form->addWidget(m_picker);
  }
  form->addWidget(
      chatform::secondaryText(QStringLiteral("You'll be the group's admin. Messages are signed by you and "
                                             "encrypted separately to each member."),
                              QStringLiteral("adminNote")));
  m_error = chatform::addErrorBanner(form, QStringLiteral("Couldn't create group"),
                                     QStringLiteral("createGroupError"));
  m_button = new BusyButton(QStringLiteral("Create group"), IconKind::groupAdd);
  m_button->setObjectName(QStringLiteral("create-group"));
  m_button->setBusyText(QStringLiteral("Inviting members…"));
  connect(m_button, &QPushButton::clicked, this, [this] { create(); });
  form->addWidget(m_button);
  refresh();
  // Runs once control is back in the event loop, after construction is over, and is dropped if the
  // field is destroyed first.
  QTimer::singleShot(0, m_name, [name = QPointer<QLineEdit>(m_name)] {
    if (name)
      name->setFocus(Qt::OtherFocusReason);
  });
}

// A name of spaces alone does not count. The busy check also makes this the guard against a second
// create() while one is running.
bool NewGroupPage::canCreate() const {
  return !m_busy && !m_name->text().trimmed().isEmpty() && !m_selected.isEmpty();
}

void NewGroupPage::toggle(const QString &vladHex) {
  chatform::togglePicked(m_selected, vladHex);
  refresh();
}

void NewGroupPage::refresh() {
  // Section labels are shown in capitals.
  m_people->setText((m_selected.isEmpty() ? QStringLiteral("Add people")
                                          : QStringLiteral("Add people (%1 selected)").arg(m_selected.size()))
                        .toUpper());
  chatform::showError(m_error, m_errorText, QStringLiteral("Couldn't create group"));
  m_button->setBusy(m_busy);
  m_button->setEnabled(canCreate());
  // Busy: the whole form ignores input.
  m_form->setAttribute(Qt::WA_TransparentForMouseEvents, m_busy);
  // The attribute above stops only the mouse; the keyboard is held off by making the name
  // read-only and disabling the picker and the button.
  m_name->setReadOnly(m_busy);
  if (m_picker)
    m_picker->setEnabled(!m_busy);
}

QCoro::Task<void> NewGroupPage::create() {
  if (!canCreate())
    co_return;
  // The page can be destroyed while the coroutine is suspended, so this pointer is tested after
  // the await before any member is touched.
  QPointer<NewGroupPage> self(this);
  const auto own = IdentityLookup::selfVlad(m_owner.id);
  if (!own) {
    m_errorText = QStringLiteral("No active identity.");
    refresh();
    co_return;
  }
  // Set before the await, so another click in the meantime ends at canCreate().
  m_busy = true;
  m_errorText.reset();
  refresh();
  // Copies held in the coroutine's frame: they outlive the page and keep the values the request
  // was started with.
  const OwnerContext owner = m_owner;
  const QStringList members = m_selected;
  const QString name = m_name->text();
  const QString vlad = *own;
  const auto [group, result] = co_await GroupMessaging::create(owner, members, name, vlad);
  if (!self)
    co_return;
  // The name and the picked contacts are left alone, so the user can try again at once.
  if (!group) {
    m_busy = false;
    m_errorText =
        withNames(result.error.value_or(QStringLiteral("Couldn't create the group.")), owner.id, members);
    refresh();
    co_return;
  }
  // Looked up while the page is still in place, since finish() closes it.
  QPointer<Navigator> nav = Navigator::of(this);
  const GroupSendResult missed = result;
  // m_busy stays true on this path, which keeps the form locked while the page closes. What
  // follows works from locals, not from the page's members.
  finish(QVariant::fromValue(*group));
  // On the screen under this page, the main window's bar under its lock and update layers.
  MessageBarHost *bar = nav ? MessageBarHost::onScreen(nav->top()) : nullptr;
  if (!bar)
    co_return;
  reportPartial(bar, owner.id, missed, QStringLiteral("invite"));
  // The opener then shows the group's conversation, as a pane of that screen or as a page over
  // it; the bar goes along onto such a page.
  auto next = std::make_shared<QMetaObject::Connection>();
  *next = connect(nav, &Navigator::stackChanged, bar, [nav, bar = QPointer<MessageBarHost>(bar), next] {
    // Serves a single stack change. The handler needs its own connection to drop it, and that is
    // known only after connect() returns, hence the shared holder. With bar as the context object,
    // the connection also ends when the bar is destroyed.
    QObject::disconnect(*next);
    if (MessageBarHost *onTop = nav && bar ? MessageBarHost::onScreen(nav->top()) : nullptr)
      onTop->takeOver(*bar);
  });
}

} // namespace tallowmark
