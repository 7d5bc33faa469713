// The members of a group, the admin's "Add people" and "Leave group"; rebuilt on every change of
// the store. confirmAndLeaveGroup asks, leaves and reports.
#pragma once

#include "identity/OwnerContext.h"
#include "messaging/MessagingRecords.h"
#include "ui/Page.h"

#include <qcoro/qcorotask.h>

class QVBoxLayout;

namespace tallowmark {

class GroupInfoPage : public Page {
  Q_OBJECT
public:
  GroupInfoPage(OwnerContext owner, QString groupId, QWidget *parent = nullptr);

  QCoro::Task<void> addPeople();
  QCoro::Task<void> leave();
  // "Try again" beside a member whose invite failed.
  QCoro::Task<void> reinvite(QString member);

private:
  void rebuild();

  OwnerContext m_owner;
  QString m_groupId;
  QWidget *m_content = nullptr;
  QVBoxLayout *m_host;
};

// Yields true when the group was left.
QCoro::Task<bool> confirmAndLeaveGroup(QWidget *context, OwnerContext owner, GroupChat group);

} // namespace tallowmark
