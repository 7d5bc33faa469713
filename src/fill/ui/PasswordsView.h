// The Passwords section: the saved logins of the attached vault, searched, added and copied.
#pragma once

#include "fill/VaultEntry.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QListView;
class QVBoxLayout;

namespace tallowmark {

class LoginListModel;

class PasswordsView : public QWidget {
  Q_OBJECT
public:
  explicit PasswordsView(QWidget *parent = nullptr);
  // The main window centres a pane at its preferred width: the list asks for a comfortable one
  // (else it would be as narrow as its search row, its copy buttons scrolled out of view), the
  // same in every state so the search row does not move.
  QSize sizeHint() const override;

  QString query() const { return m_query; }
  // The rows shown, in order (tests and the row actions read them).
  const QList<fill::VaultEntry> &rows() const;

  QCoro::Task<void> copyPassword(int row);
  QCoro::Task<void> edit(int row);
  QCoro::Task<void> addLogin();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void follow();
  void rebuild();
  void refilter();
  QCoro::Task<void> retry();
  QWidget *buildLoaded();

  QVBoxLayout *m_layout;
  QWidget *m_content = nullptr;
  QListView *m_list = nullptr;
  QWidget *m_empty = nullptr;
  LoginListModel *m_model;
  QString m_query;
  QPoint m_lastClick;
  QPointer<QObject> m_followed;
  QMetaObject::Connection m_storeConnection;
};

} // namespace tallowmark
