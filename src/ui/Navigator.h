#pragma once

#include "ui/Completion.h"

#include <QHash>
#include <QPointer>
#include <QStackedWidget>
#include <QVariant>
#include <QWidget>
#include <memory>
#include <qcoro/qcorotask.h>

namespace tallowmark {

// The page stack of a window. push() resolves with the value the page was popped with, or an
// empty value when the page was left (back, Escape, or removed with the stack).
class Navigator : public QStackedWidget {
  Q_OBJECT
public:
  explicit Navigator(QWidget *root, QWidget *parent = nullptr);
  ~Navigator() override;

  static Navigator *of(QWidget *context);

  QCoro::Task<QVariant> push(QWidget *page);
  // Pops the top page unless it is the root.
  void pop(const QVariant &result = {});
  // Pops the given page and everything above it.
  void popPage(QWidget *page, const QVariant &result = {});
  // Leaves the page of `context` when it is a pushed page on top (not the root, nothing above
  // it); returns whether it did.
  static bool leaveIfTop(QWidget *context);
  void popToRoot();
  int depth() const { return count(); }
  QWidget *top() const { return currentWidget(); }
  QWidget *root() const { return widget(0); }

signals:
  void stackChanged();

private:
  void removeTop(const QVariant &result);
  QHash<QWidget *, std::shared_ptr<Completion>> m_routes;
};

// The global key of the application's navigator: set by the frame, read by whoever opens
// dialogs over the main window.
class NavigatorKey {
public:
  Navigator *navigator() const { return m_navigator; }
  void attach(Navigator *n) { m_navigator = n; }

private:
  QPointer<Navigator> m_navigator;
};
NavigatorKey &navigatorKey();

} // namespace tallowmark
