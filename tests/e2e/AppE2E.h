// The fixture the end-to-end tests of the real program share: a private home, the processes
// started (all killed at the end), their logs, the windows they show, typed input through XTest
// and screenshots into $TM_E2E_SHOTS. Every wait is bounded.
#pragma once

#include "XServer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// Waits while this process's own events are handled.
void pump(int ms);
// Handles events until done() or the time is up; whether done() came true.
bool pumpUntil(const std::function<bool()> &done, int ms);

// The published log of a VLAD as the program's core wrote it under the data folder, found by
// the identity's stored VLAD; none when no identity there has it.
std::optional<QByteArray> publishedLog(const QString &dataDir, const QString &vladHex);

// A process that answers one line on stdout per command line on stdin.
class LineProcess {
public:
  explicit LineProcess(QProcess *p) : m_p(p) {}
  QString ask(const QString &command, int ms = 30000);

private:
  QProcess *m_p;
};

class AppE2E : public testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Whether the tests type and click: without the XTest extension they are skipped.
  bool needsXTest = true;

  // A process with the private home; extraEnv are "NAME=value" entries.
  QProcess *start(const QString &exe, const QStringList &args, const QStringList &extraEnv = {});
  // The headless peer on a free loopback port; its multiaddr.
  QString startPeer();
  // A named instance's settings, stored as the preference store keeps them.
  void storeSettings(const QString &instance, const QJsonObject &settings);
  // The instance's settings as the program stored them.
  QJsonObject storedSettings(const QString &instance) const;
  bool waitForLog(QProcess *p, const QByteArray &what, int ms = 15000);
  std::optional<XWin> waitForWindow(QProcess *p, int ms = 10000);
  // The process's window of that title, once shown; it is given the keyboard.
  std::optional<XWin> waitForDialog(QProcess *p, const QString &title, int ms = 10000);
  void shoot(const XWin &w, const QString &name);
  // The whole screen: dialogs are windows of their own.
  void shootScreen(const QString &name);
  // The identity of that name in the instance's list once it has a VLAD.
  QJsonObject waitForIdentity(const QString &instance, const QString &name, int ms = 30000);
  // A first start of the instance: the set-up page, typed into; the created identity. The
  // program is left running as `shown` with its window `shownWindow`.
  QJsonObject setUpIdentity(const QString &instance, const QString &name, const QStringList &args = {});
  // Asks the program to close as a window manager does and waits for it to end.
  bool closeApp(QProcess *app, const XWin &window);

  QString dataDir() const { return home.filePath("data") + "/Tallowmark"; }

  QStringList appEnv;
  QProcess *shown = nullptr;
  XWin shownWindow{};
  XServer x;
  QTemporaryDir home;
  QString program;
  std::vector<std::unique_ptr<QProcess>> procs;
  std::map<QProcess *, QByteArray> logs;
};
