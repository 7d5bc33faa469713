// The content of the main window: it places the seven sections in a wide layout (rail, list and
// detail panes) or a narrow one (top bar, four tabs, drawer), follows the active identity, and
// turns the inbox, the pending request's review, browser fill and the first-run set-up on and
// off with the window. The layouts, the Messages section and the other sections' screens are
// classes of their own.
#pragma once

#include "base/ViewModels.h"
#include "identity/OwnerContext.h"
#include "settings/ui/SettingsSection.h"
#include "shell/Section.h"
#include "signin/LoginRequest.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tallowmark {

struct Contact;
struct MessagingChanges;

class MainShell : public QWidget {
  Q_OBJECT
public:
  static constexpr int kWideMinWidth = 900;
  static constexpr int kRailWidth = 68;
  static constexpr int kListPaneWidth = 340;
  static constexpr int kFullPaneMaxWidth = 960;

  explicit MainShell(QWidget *parent = nullptr);
  ~MainShell() override;

  // State, for the panes and for tests.
  Section section() const { return m_section; }
  const std::optional<QString> &activeFolder() const { return m_activeFolder; }
  const std::optional<QString> &activeLogId() const;
  std::optional<QString> activeId() const;
  const std::optional<Conversation> &selectedConversation() const;
  const std::optional<LoginRequest> &pendingRequest() const;
  const std::optional<QString> &pendingSource() const;
  SettingsSection settingsSection() const { return m_settingsSection; }
  bool isPolling() const;
  // Whether the chats were read (they are read after the first frame).
  bool chatsLoaded() const;
  // Counts the changes of the identities: a screen built for an earlier count is built again.
  quint64 identitySeq() const { return m_identitySeq; }

  // Derived values.
  QString activeBootstrap() const;
  // The active identity acting as ownerId (the active id when none is given), with its folder and
  // bootstrap; empty parts where there is none.
  OwnerContext activeOwner(std::optional<QString> ownerId = std::nullopt) const;
  bool isWide() const;
  static bool isMac();
  int unreadCount() const;
  // The count a section's rail button or tab shows: unread messages, pending requests.
  int badgeCount(Section s) const;
  std::optional<LoginRequest> authPending() const;
  std::optional<LoginRequest> signPending() const;
  int authPendingCount() const { return authPending() ? 1 : 0; }
  int signPendingCount() const { return signPending() ? 1 : 0; }
  QList<Conversation> conversations() const;

  // Actions.
  void go(Section s);
  void chooseSettingsSection(SettingsSection s);
  void openSettings();
  void openPeers();
  void openPasswords();
  void openManage();
  void openDrawer();
  void closeDrawer();
  bool drawerOpen() const;
  QCoro::Task<void> obtainRequest();
  QCoro::Task<void> reviewPending();
  QCoro::Task<void> openIdentitySetup();
  void setPending(const LoginRequest &request, const QString &source);
  void openConversation(const Conversation &c);
  void openPeerConversation(const Contact &contact);
  // Builds the shown layout again from the state as it is now.
  void rebuild();

protected:
  void resizeEvent(QResizeEvent *e) override;
  void showEvent(QShowEvent *e) override;

private:
  class Impl;

  // Start-up and the background work.
  QCoro::Task<void> init();
  QCoro::Task<void> loadIdentities();
  void onIdentityChanged();
  void onChatsChanged(const MessagingChanges &changes);
  // Applies a change of messages and read marks to what shows; false when it takes a rebuild.
  bool applyInPlace(const MessagingChanges &changes, const QString &ownerId);
  void buildFrame();
  void showLoadError(const QString &error);

  std::unique_ptr<Impl> d;

  std::optional<QString> m_activeFolder;
  Section m_section = Section::dashboard;
  SettingsSection m_settingsSection = SettingsSection::signing;
  std::optional<QString> m_lastActiveId;
  // A background answer of a superseded change of the identities is dropped.
  quint64 m_identitySeq = 0;
};

} // namespace tallowmark
