// The main window on its own: a private data folder and preference store, a scripted core,
// scripted drains, the movable clock driving the window's timers, and notifications caught.
#pragma once

#include "Waits.h"

#include "activity/ActivityStore.h"
#include "ambrel/bindings/CoreLib.h"
#include "ambrel/bindings/CoreLibApi.h"
#include "app/TmApp.h"
#include "identity/IdentityController.h"
#include "messaging/ChatTransport.h"
#include "messaging/Messaging.h"
#include "messaging/MessagingStore.h"
#include "notify/NotificationService.h"
#include "platform/AppFocus.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "platform/Timer.h"
#include "settings/SettingsController.h"
#include "shell/ui/MainShell.h"
#include "ui/Dialog.h"
#include "ui/MessageBarHost.h"
#include "ui/Navigator.h"
#include "ui/Page.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace shelltest {

using namespace tallowmark;

class ShellCore : public ambrel::CoreLibApi {
public:
  int disconnects = 0;
  int logIdCalls = 0;
  QStringList logIdFolders;
  // Folders whose log-id lookup waits this long (ms).
  QHash<QString, int> logIdDelay;
  QHash<QString, QList<ambrel::PlogEntry>> entries;
  QHash<QString, QString> entriesError;
  QHash<QString, int> entriesDelay;
  int readCalls = 0;

  static QCoro::Task<void> pause(int ms);
  QCoro::Task<std::optional<QString>> coreApiIdentityIdentityLogId(QString folder) override;
  QCoro::Task<void> coreApiNetNetDisconnect() override;
  QCoro::Task<QList<ambrel::PlogEntry>> coreApiIdentityReadEntries(QString folder) override;
};

template <typename T> T run(QCoro::Task<T> &&task) {
  return testsupport::waitFor(std::move(task));
}

using testsupport::runFor;
using testsupport::runUntil;

class ShellFixture : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // The main window inside the application frame, shown at this size, active.
  // Without identities the first-run set-up page opens; unless kept, it is closed again.
  MainShell *open(int width = 1200, int height = 820, bool keepFirstRun = false);
  IdentityRecord addIdentity(const QString &nickname);
  void addContact(const QString &owner, const QString &vlad, const QString &nickname);
  void addMessage(const QString &owner, const QString &thread, const QString &body, bool mine = false,
                  qint64 secondsAgo = 0);
  void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier);
  template <typename T = QWidget> T *find(const char *name) const {
    return frame ? frame->findChild<T *>(QString::fromLatin1(name)) : nullptr;
  }
  // The visible widget of that name, or null.
  QWidget *shown(const char *name) const;

  QTemporaryDir tmp;
  std::shared_ptr<ShellCore> core;
  std::unique_ptr<TmFrame> frame;
  MainShell *shell = nullptr;
  // What the window is given to talk to: Messaging, but for the drains, which store what the
  // test queued. A test changes it before it opens the window.
  ChatTransport transport = ChatTransport::messaging();
  int mailboxDrains = 0;
  int directDrains = 0;
  QList<MessageRecord> nextMailbox;
  QList<MessageRecord> nextDirect;
  QList<NotificationService::Shown> notified;
};

} // namespace shelltest
