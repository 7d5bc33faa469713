// The form that starts a group: a name, the contacts to invite, and the create button. Closes
// with the new GroupChat, or with nothing when the user goes back.
#pragma once

#include "identity/OwnerContext.h"
#include "ui/Page.h"

#include <QPointer>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QLineEdit;

namespace tallowmark {

class BusyButton;
class ContactPicker;
class ResultBanner;
class SectionLabel;

class NewGroupPage : public Page {
  Q_OBJECT
public:
  static constexpr int kMaxNameLength = 60;

  NewGroupPage(OwnerContext owner, QWidget *parent = nullptr);

  QCoro::Task<void> create();
  bool canCreate() const;

private:
  void toggle(const QString &vladHex);
  void refresh();

  OwnerContext m_owner;
  QLineEdit *m_name;
  SectionLabel *m_people;
  ContactPicker *m_picker = nullptr;
  ResultBanner *m_error;
  BusyButton *m_button;
  QWidget *m_form;
  // In the order they were picked.
  QStringList m_selected;
  bool m_busy = false;
  std::optional<QString> m_errorText;
};

} // namespace tallowmark
