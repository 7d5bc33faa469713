// The screen that lists the installation's identities: add, switch to, rename, re-publish and
// delete them.
#pragma once

#include "identity/IdentityRecord.h"
#include "ui/Dialog.h"
#include "ui/Page.h"

#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace tallowmark {

enum class RowAction { switchTo, rename, republish, remove };

// One identity's row: avatar, name with the "Active" badge, purpose and VLAD, and its menu (or
// a spinner while busy).
class IdentityTile : public QWidget {
  Q_OBJECT
public:
  IdentityTile(const IdentityRecord &record, bool active, bool busy, std::function<void()> onTap,
               std::function<void(RowAction)> onAction, QWidget *parent = nullptr);
  const IdentityRecord &record() const { return m_record; }
  QString subtitle() const;
  static QString purposeLabel(const QString &purpose);

protected:
  void mouseReleaseEvent(QMouseEvent *e) override;
  void paintEvent(QPaintEvent *) override;

private:
  IdentityRecord m_record;
  bool m_active;
  std::function<void()> m_onTap;
};

// Asks for a new name; the answer is the field's text, none when cancelled.
class RenameDialog : public Dialog {
  Q_OBJECT
public:
  explicit RenameDialog(const QString &current, QWidget *parent = nullptr);
};

class ManageIdentitiesPage : public Page {
  Q_OBJECT
public:
  explicit ManageIdentitiesPage(QWidget *parent = nullptr);

  std::optional<QString> busyId() const { return m_busyId; }

  QCoro::Task<void> add();
  QCoro::Task<void> switchTo(IdentityRecord record, bool ask);
  QCoro::Task<void> rename(IdentityRecord record);
  QCoro::Task<void> republish(IdentityRecord record);
  QCoro::Task<void> remove(IdentityRecord record);

private:
  void rebuild();
  void onAction(const IdentityRecord &record, RowAction action);

  std::optional<QString> m_busyId;
  QWidget *m_content = nullptr;
};

// Pushes the screen on the navigator of the context (else the application's); completes when
// the user leaves it.
QCoro::Task<void> openManageIdentities(QWidget *context);

} // namespace tallowmark
