// The contact list with checkboxes of the group forms: one row per contact, checked when its
// VLAD is selected; changing a box calls the toggle action with that VLAD.
#pragma once

#include "messaging/MessagingRecords.h"

#include <QList>
#include <QSet>
#include <QWidget>

#include <functional>

class QCheckBox;

namespace tallowmark {

class ContactPicker : public QWidget {
  Q_OBJECT
public:
  using Toggle = std::function<void(const QString &vladHex)>;
  ContactPicker(const QList<Contact> &contacts, const QSet<QString> &selected, Toggle toggle,
                QWidget *parent = nullptr);
  // Checks the boxes again from a new selection, without calling the toggle action.
  void setSelected(const QSet<QString> &selected);
  QCheckBox *box(const QString &vladHex) const;

private:
  QList<QPair<QString, QCheckBox *>> m_boxes;
};

} // namespace tallowmark
