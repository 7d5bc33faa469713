/*
 * Adds an update item to the application menu when the channel asks for it, and sends a message
 * back over the same channel when the item is chosen. The menu bar must be set before the request
 * arrives, or nothing is installed although the call still succeeds. The channel belongs to this
 * object, not to the engine.
 */
#include "TallowmarkUpdaterMenu.h"

#include "HostEngine.h"

#include "platform/MethodChannel.h"

#include <QDebug>
#include <QMenu>

namespace tallowmark::host {

TallowmarkUpdaterMenu &TallowmarkUpdaterMenu::shared() {
  static TallowmarkUpdaterMenu *self = new TallowmarkUpdaterMenu;
  return *self;
}

TallowmarkUpdaterMenu::TallowmarkUpdaterMenu() = default;
TallowmarkUpdaterMenu::~TallowmarkUpdaterMenu() = default;

void TallowmarkUpdaterMenu::registerWith(HostEngine &) {
  auto channel = std::make_unique<platform::MethodChannel>(QStringLiteral("tallowmark/updater"),
                                                           platform::ChannelSide::Host);
  QPointer<TallowmarkUpdaterMenu> weak(this);
  channel->setMethodCallHandler([weak](const QString &method, const QVariant &) -> QCoro::Task<QVariant> {
    if (method != QLatin1String("installMenuItem"))
      throw platform::NotImplementedException(method);
    if (weak)
      weak->installMenuItem();
    co_return QVariant();
  });
  m_channel = std::move(channel);
}

void TallowmarkUpdaterMenu::installMenuItem() {
  // A repeated request adds no second item. The pointer clears itself if the menu deletes the
  // item, after which it can be installed again.
  if (m_item)
    return;
  if (!m_mainMenu)
    return;
  const QList<QAction *> top = m_mainMenu->actions();
  if (top.isEmpty())
    return;
  QMenu *appMenu = top.first()->menu();
  if (!appMenu)
    return;
  auto *item = new QAction(QStringLiteral("Check for Updates\u2026"), appMenu);
  item->setObjectName(QStringLiteral("checkForUpdatesItem"));
  connect(item, &QAction::triggered, this, &TallowmarkUpdaterMenu::checkForUpdates);
  const QList<QAction *> items = appMenu->actions();
  int about = -1;
  for (int i = 0; i < items.size(); ++i) {
    if (items[i]->menuRole() == QAction::AboutRole) {
      about = i;
      break;
    }
  }
  // The item goes right after About: with About, separator and Quit, about is 0 and the item lands
  // at 1. Without an About item, -1 gives 0, the top.
  const int at = std::min<int>(about + 1, int(items.size()));
  // A null position makes insertAction append, which covers About being last and an empty menu.
  appMenu->insertAction(at < items.size() ? items[at] : nullptr, item);
  m_item = item;
}

namespace {
QCoro::Task<void> notify(platform::MethodChannel *channel) {
  try {
    // A named argument: g++ 12 destroys some temporaries of a co_await expression twice.
    const QString method = QStringLiteral("checkForUpdates");
    co_await channel->invokeMethod(method);
  } catch (const std::exception &e) {
    // The host neither waits for nor reads the answer.
    qDebug().noquote() << "checkForUpdates:" << e.what();
  }
}
} // namespace

void TallowmarkUpdaterMenu::checkForUpdates() {
  // Before registerWith there is no channel, and the click does nothing.
  if (m_channel)
    notify(m_channel.get());
}

} // namespace tallowmark::host
