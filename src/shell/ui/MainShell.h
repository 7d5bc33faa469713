// The content of the main window: the seven sections in a wide layout (rail, list and detail
// panes) or a narrow one (top bar, four tabs, drawer), the shortcuts, the message poll, and the
// road of a pasted request to its review.
#pragma once

#include "base/ViewModels.h"
#include "identity/OwnerContext.h"
#include "messaging/Messaging.h"
#include "settings/ui/SettingsSection.h"
#include "shell/Section.h"
#include "signin/LoginRequest.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QVBoxLayout;
class QStackedWidget;
class QToolButton;

namespace ambrel {
struct PeerNodeEvent;
}

namespace tallowmark {

class ChatListView;
class ListSearchField;
class MessageBarHost;
class RailButton;
class ShellDrawer;
class Timer;
struct Contact;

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
  const std::optional<Conversation> &selectedConversation() const { return m_selected; }
  const std::optional<LoginRequest> &pendingRequest() const { return m_pendingRequest; }
  const std::optional<QString> &pendingSource() const { return m_pendingSource; }
  QString searchText() const { return m_searchText; }
  SettingsSection settingsSection() const { return m_settingsSection; }
  bool isPolling() const;

  // Derived values.
  QString activeBootstrap() const;
  // The active identity acting as ownerId (the active id when none is given), with its folder and
  // bootstrap; empty parts where there is none.
  OwnerContext activeOwner(std::optional<QString> ownerId = std::nullopt) const;
  bool isWide() const;
  static bool isMac();
  int unreadCount() const;
  std::optional<LoginRequest> authPending() const;
  std::optional<LoginRequest> signPending() const;
  int authPendingCount() const { return authPending() ? 1 : 0; }
  int signPendingCount() const { return signPending() ? 1 : 0; }
  QList<Conversation> conversations() const;

  // Actions.
  void go(Section s);
  void openSettings();
  void openPeers();
  void openPasswords();
  void openManage();
  void openDrawer();
  void closeDrawer();
  QCoro::Task<void> obtainRequest();
  QCoro::Task<void> reviewPending();
  QCoro::Task<void> openIdentitySetup();
  void setPending(const LoginRequest &request, const QString &source);

  // Messages.
  void openConversation(const Conversation &c);
  void openPeerConversation(const Contact &contact);
  QCoro::Task<void> deleteConversation(Conversation c);
  // Yields true when it showed that the group could not be told.
  QCoro::Task<bool> deleteGroup(Conversation c);
  QCoro::Task<void> addContact();
  QCoro::Task<void> newGroup();
  void shareIdentity();
  void needIdentity();

protected:
  void resizeEvent(QResizeEvent *e) override;
  void showEvent(QShowEvent *e) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  struct PaneSlot;
  class Impl;

  // Start-up and the background work.
  QCoro::Task<void> init();
  void onIdentityChanged();
  void onDataChanged();
  void syncMessagePoll();
  void maybeRouteFirstRun();
  QCoro::Task<void> handlePendingSignIn();
  QCoro::Task<void> openDocumentSigning();
  QCoro::Task<void> startFill();
  QCoro::Task<void> attachFill();
  QCoro::Task<void> loadIdentities();

  // Building.
  void rebuild();
  void buildFrame();
  QWidget *buildDesktop();
  QWidget *buildMobile();
  QWidget *buildRail();
  void installShortcuts(QWidget *holder);
  void updateRail();
  void updateWide();
  void updateMobile();
  void updateChatLists();
  QWidget *wideSectionPage(Section s);
  QWidget *listPane(Section s);
  QWidget *fullPane(Section s);
  void updateMessagesDetail();
  QWidget *ingestButton();
  QList<QWidget *> messagesActions();
  QWidget *chatList(bool selectable);
  void showLoadError(const QString &error);
  void focusSearch();
  bool escapeTakenByComposer() const;
  QString paneKey(Section s) const;
  QWidget *paneFor(PaneSlot &slot, Section s, QVBoxLayout *host);
  QWidget *buildPane(Section s);
  void refreshPane(Section s, QWidget *pane);

  // The screens of the sections: one function each (MainShellPanes.cpp), so each section's own
  // screen replaces one body.
  QWidget *dashboardView();
  QWidget *authView();
  QWidget *signView();
  QWidget *passwordsView();
  QWidget *peersView();
  QWidget *settingsMenuPane(bool selectable);
  QWidget *settingsDetailPane();
  QWidget *conversationPane(const Conversation &c);
  // The pages pushed from the shell. Each yields its result (or an empty value).
  QWidget *manageIdentitiesPage();
  QWidget *identitySetupPage();
  QWidget *addContactPage();
  QWidget *newGroupPage();
  QWidget *groupConversationPage(const QString &groupId);
  QWidget *liveConversationPage(const Contact &contact);
  QWidget *documentSigningPage(std::function<void()> done);
  void showShareIdentity(const QString &nickname, const QString &vladHex);
  // What the set-up page handed back.
  struct SetupOutcome {
    QString nickname;
    std::optional<QString> publishError;
    std::optional<LoginRequest> pendingRequest;
  };
  static std::optional<SetupOutcome> identitySetupOutcome(const QVariant &result);

  std::unique_ptr<Impl> d;

  std::optional<QString> m_activeFolder;
  Section m_section = Section::dashboard;
  std::optional<Conversation> m_selected;
  QString m_searchText;
  SettingsSection m_settingsSection = SettingsSection::signing;
  std::optional<LoginRequest> m_pendingRequest;
  std::optional<QString> m_pendingSource;
  bool m_firstRunRouted = false;
  std::optional<QString> m_lastActiveId;
  // Sequence numbers: a background answer of a superseded change is dropped.
  quint64 m_identitySeq = 0;
  quint64 m_pendingSeq = 0;
  quint64 m_activitySeq = 0;
};

} // namespace tallowmark
