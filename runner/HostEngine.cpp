/*
 * Holds the container widget for the application's root, owns the host channels and starts the
 * entry coroutine.
 */
#include "HostEngine.h"

#include "platform/MethodChannel.h"

#include <QDebug>
#include <QVBoxLayout>
#include <exception>

namespace tallowmark::host {

HostEngine::HostEngine(QStringList entryArguments) : m_arguments(std::move(entryArguments)) {}

HostEngine::~HostEngine() = default;

QWidget *HostEngine::view() {
  // The QPointer turns null when a parent deletes the view, so the next call builds a new one.
  if (!m_view) {
    m_view = new QWidget;
    m_view->setObjectName(QStringLiteral("hostView"));
    auto *layout = new QVBoxLayout(m_view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
  }
  return m_view;
}

platform::MethodChannel &HostEngine::openChannel(const QString &name) {
  // Channels are held by pointer, so returned references stay valid when the vector grows.
  m_channels.push_back(std::make_unique<platform::MethodChannel>(name, platform::ChannelSide::Host));
  return *m_channels.back();
}

namespace {
// Entry and arguments are taken by value so that the coroutine's frame keeps them across
// suspensions. The caller drops the task, so errors must be caught here.
QCoro::Task<void> runEntry(HostEngine::Entry entry, QStringList args) {
  try {
    co_await entry(std::move(args));
  } catch (const std::exception &e) {
    qCritical().noquote() << "Tallowmark: start-up failed:" << e.what();
  } catch (...) {
    qCritical() << "Tallowmark: start-up failed";
  }
}
} // namespace

void HostEngine::present(QWidget *root) {
  QWidget *host = view();
  auto *layout = host->layout();
  while (QLayoutItem *item = layout->takeAt(0)) {
    // Deletion is deferred because the old root may still be running the code that led here.
    if (QWidget *w = item->widget())
      w->deleteLater();
    delete item;
  }
  layout->addWidget(root);
  root->show();
}

void HostEngine::run(Entry entry) {
  runEntry(std::move(entry), m_arguments);
}

} // namespace tallowmark::host
