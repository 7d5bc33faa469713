// The content of the main window: it places the seven sections in a wide layout (rail, list and
// detail panes) or a narrow one (top bar, four tabs, drawer), follows the active identity, and
// turns the inbox, the pending request's review, browser fill and the first-run set-up on and
// off with the window. The layouts, the Messages section and the other sections' screens are
// classes of their own.
#pragma once

#include "ShellContext.h"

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

class MainShell : public QWidget, public ShellContext {
  Q_OBJECT
public:
  explicit MainShell(ChatTransport transport, QWidget *parent = nullptr);
  ~MainShell() override;

  // State, for the panes and for tests.
  QWidget *host() override { return this; }
  const ChatTransport &transport() const override { return m_transport; }
  Section section() const override { return m_section; }
  const std::optional<QString> &activeFolder() const override { return m_activeFolder; }
  const std::optional<QString> &activeLogId() const;
  std::optional<QString> activeId() const override;
  const std::optional<Conversation> &selectedConversation() const;
  const std::optional<LoginRequest> &pendingRequest() const;
  const std::optional<QString> &pendingSource() const;
  SettingsSection settingsSection() const override { return m_settingsSection; }
  bool isPolling() const;
  // Whether the chats were read (they are read after the first frame).
  bool chatsLoaded() const override;
  // Counts the changes of the identities: a screen built for an earlier count is built again.
  quint64 identitySeq() const override { return m_identitySeq; }

  // Derived values.
  QString activeBootstrap() const override;
  // The active identity acting as ownerId (the active id when none is given), with its folder and
  // bootstrap; empty parts where there is none.
  OwnerContext activeOwner(std::optional<QString> ownerId = std::nullopt) const override;
  bool isWide() const override;
  int unreadCount() const;
  // The count a section's rail button or tab shows: unread messages, pending requests.
  int badgeCount(Section s) const override;
  std::optional<LoginRequest> authPending() const override;
  std::optional<LoginRequest> signPending() const override;
  QList<Conversation> conversations() const;

  // Actions.
  void go(Section s) override;
  void chooseSettingsSection(SettingsSection s) override;
  void openSettings();
  void openPeers();
  void openPasswords();
  void openManage();
  void openDrawer() override;
  void closeDrawer() override;
  bool drawerOpen() const override;
  QCoro::Task<void> obtainRequest() override;
  QCoro::Task<void> reviewPending() override;
  QCoro::Task<void> openIdentitySetup();
  void setPending(const LoginRequest &request, const QString &source);
  void openConversation(const Conversation &c);
  void openPeerConversation(const Contact &contact) override;
  // Builds the shown layout again from the state as it is now.
  void rebuild() override;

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

  ChatTransport m_transport;
  std::unique_ptr<Impl> d;

  std::optional<QString> m_activeFolder;
  Section m_section = Section::dashboard;
  SettingsSection m_settingsSection = SettingsSection::signing;
  std::optional<QString> m_lastActiveId;
  // A background answer of a superseded change of the identities is dropped.
  quint64 m_identitySeq = 0;
};

} // namespace tallowmark
