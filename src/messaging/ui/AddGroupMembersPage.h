// The form through which the admin adds people to a group, optionally sharing the recent
// history. Closes with the GroupSendResult of a successful add, or with nothing.
#pragma once

#include "identity/OwnerContext.h"
#include "ui/Page.h"

#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

class QCheckBox;
class QLabel;

namespace tallowmark {

class BusyButton;
class ContactPicker;
class ResultBanner;

class AddGroupMembersPage : public Page {
  Q_OBJECT
public:
  AddGroupMembersPage(OwnerContext owner, QString groupId, QWidget *parent = nullptr);

  QCoro::Task<void> add();

private:
  void toggle(const QString &vladHex);
  void refresh();

  OwnerContext m_owner;
  QString m_groupId;
  QWidget *m_form = nullptr;
  ContactPicker *m_picker = nullptr;
  QCheckBox *m_share = nullptr;
  ResultBanner *m_error = nullptr;
  BusyButton *m_button = nullptr;
  QStringList m_selected;
  bool m_busy = false;
  std::optional<QString> m_errorText;
};

} // namespace tallowmark
