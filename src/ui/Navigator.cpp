/*
 * Keeps a stack of pages over a fixed root and lets a coroutine wait for the value each pushed
 * page is left with. push() files a Completion under the page; each way of popping ends in
 * removeTop(), which takes it out and completes it. Pages that are deleted or still open when the
 * stack goes complete with an empty value.
 */
#include "Navigator.h"

#include "ui/Completion.h"
#include "ui/Theme.h"

#include <QObject>

namespace tallowmark {

Navigator::Navigator(QWidget *root, QWidget *parent) : QStackedWidget(parent) {
  setObjectName(QStringLiteral("navigator"));
  addWidget(root);
}

Navigator::~Navigator() {
  for (auto &route : m_routes)
    route->complete({});
}

Navigator *Navigator::of(QWidget *context) {
  for (QWidget *w = context; w; w = w->parentWidget())
    if (auto *n = qobject_cast<Navigator *>(w))
      return n;
  return nullptr;
}

QCoro::Task<QVariant> Navigator::push(QWidget *page) {
  auto route = Completion::create();
  m_routes.insert(page, route);
  // A page deleted by someone else leaves with no result.
  connect(page, &QObject::destroyed, route.get(), [route] { route->complete({}); });
  addWidget(page);
  setCurrentWidget(page);
  page->setFocus();
  emit stackChanged();
  co_return co_await route->wait();
}

void Navigator::pop(const QVariant &result) {
  if (count() > 1)
    removeTop(result);
}

void Navigator::popPage(QWidget *page, const QVariant &result) {
  const int at = indexOf(page);
  if (at <= 0)
    return;
  while (count() > at + 1)
    removeTop({});
  removeTop(result);
}

bool Navigator::leaveIfTop(QWidget *context) {
  Navigator *nav = context ? of(context) : nullptr;
  // A null context, a widget outside any navigator, the root and a widget nested inside a page all
  // return false here.
  if (!nav || nav->depth() <= 1 || nav->top() != context)
    return false;
  nav->popPage(context);
  return true;
}

void Navigator::popToRoot() {
  while (count() > 1)
    removeTop({});
}

void Navigator::removeTop(const QVariant &result) {
  // The last widget is the top, since push() appends.
  QWidget *page = widget(count() - 1);
  removeWidget(page);
  // Taking the route out first leaves nothing for the destructor to complete again.
  if (auto route = m_routes.take(page))
    route->complete(result);
  page->hide();
  page->deleteLater();
  if (currentWidget())
    currentWidget()->setFocus();
  emit stackChanged();
}

NavigatorKey &navigatorKey() {
  static NavigatorKey key;
  return key;
}

} // namespace tallowmark
