// What the main window's parts (the layouts, the section panes, the Messages section) read of the
// window and ask of it. The window implements it; the parts never see the window's class, so
// either side changes without the other.
#pragma once

#include "identity/OwnerContext.h"
#include "messaging/ChatTransport.h"
#include "settings/ui/SettingsSection.h"
#include "shell/Section.h"
#include "signin/LoginRequest.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

namespace tallowmark {

struct Contact;

class ShellContext {
public:
  static constexpr int kWideMinWidth = 900;
  static constexpr int kRailWidth = 68;
  static constexpr int kListPaneWidth = 340;
  static constexpr int kFullPaneMaxWidth = 960;

  static constexpr bool isMac() {
#ifdef Q_OS_MACOS
    return true;
#else
    return false;
#endif
  }

  // The window: where pages are pushed and message bars shown, and whose end ends every
  // callback a part handed out.
  virtual QWidget *host() = 0;

  // What the conversations and the contact pages talk to.
  virtual const ChatTransport &transport() const = 0;
  virtual Section section() const = 0;
  virtual SettingsSection settingsSection() const = 0;
  virtual const std::optional<QString> &activeFolder() const = 0;
  virtual std::optional<QString> activeId() const = 0;
  virtual QString activeBootstrap() const = 0;
  // The active identity acting as ownerId (the active id when none is given).
  virtual OwnerContext activeOwner(std::optional<QString> ownerId = std::nullopt) const = 0;
  virtual bool isWide() const = 0;
  virtual bool chatsLoaded() const = 0;
  // A screen built for an earlier count of identity changes is built again.
  virtual quint64 identitySeq() const = 0;
  virtual int badgeCount(Section s) const = 0;
  virtual std::optional<LoginRequest> authPending() const = 0;
  virtual std::optional<LoginRequest> signPending() const = 0;
  int authPendingCount() const {
    return authPending() ? 1 : 0;
  }
  int signPendingCount() const {
    return signPending() ? 1 : 0;
  }

  virtual void go(Section s) = 0;
  virtual void chooseSettingsSection(SettingsSection s) = 0;
  virtual void openDrawer() = 0;
  virtual void closeDrawer() = 0;
  virtual bool drawerOpen() const = 0;
  virtual QCoro::Task<void> obtainRequest() = 0;
  virtual QCoro::Task<void> reviewPending() = 0;
  virtual void openPeerConversation(const Contact &contact) = 0;
  // Builds the shown layout again from the state as it is now.
  virtual void rebuild() = 0;

protected:
  ~ShellContext() = default;
};

} // namespace tallowmark
