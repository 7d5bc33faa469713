// The Messages section of the main window: the chat lists of both layouts, the selected
// conversation beside the wide list, and the actions on conversations and contacts with the
// pages they push.
#pragma once

#include "SectionPanes.h"

#include "base/ViewModels.h"
#include "shell/ConversationList.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace tallowmark {

class ChatListView;
class ListSearchField;
class ShellContext;
class MessageSearchResults;
struct Contact;
struct MessagingChanges;

class MessagesSection : public QObject {
  Q_OBJECT
public:
  explicit MessagesSection(ShellContext &shell);

  // The conversation shown beside the wide list; none in the narrow layout.
  const std::optional<Conversation> &selected() const { return m_selected; }
  // Drops the selection; the caller builds the window again.
  void clearSelection() { m_selected.reset(); }
  QList<Conversation> conversations() const;

  // The wide layout's list pane (header with the actions, search, list) and its detail pane.
  void buildWide(QWidget *list, QVBoxLayout *listColumn, QVBoxLayout *detailColumn);
  // The narrow layout's tab: every conversation, nothing selected.
  QWidget *buildNarrow();
  // Share my identity, Add contact, New group chat.
  QList<QWidget *> actions();
  // The lists of the layout shown, built again, with their placeholder while the chats are read.
  void updateLists();
  // The list of the layout shown as the store is now: what changed since it was last built is
  // applied to its rows in place, unless more changed than messages of threads it holds.
  void showLists();
  // Keeps what a change of the store did to the owner's conversations until the list takes it:
  // the threads that got or changed messages, or everything (contacts, groups, deletions, a
  // reload, or `everything`). Read marks change no row.
  void noteChanges(const MessagingChanges &changes, const QString &ownerId, bool everything);
  // The rows of the threads noted since the list shown was built, each read again and moved to
  // its place; false when the list must be built again (a thread it does not hold, or more noted).
  bool applyMessages();
  // The wide detail: the selected conversation, or the hint to select one.
  void updateDetail();
  void focusSearch();
  // The wide list takes the keyboard, when it shows.
  void focusWideList();
  // Whether the focused widget is the wide list's search field (Escape then belongs to it).
  bool searchHolds(QWidget *focused) const;

  void open(const Conversation &c);
  // The conversation of a message the search found, opened at that message.
  void openMatch(int index);
  // Messages, with the contact's conversation open.
  void openPeer(const Contact &contact);
  QCoro::Task<void> remove(Conversation c);
  QCoro::Task<void> addContact();
  QCoro::Task<void> newGroup();
  void shareIdentity();
  void needIdentity();

private:
  QWidget *chatList(bool selectable);
  // Shown while the keyring cannot give the keys that open and sign messages.
  static QWidget *keyringBar(QWidget *parent);
  QWidget *conversationPane(const Conversation &c);
  // Yields true when it showed that the group could not be told.
  QCoro::Task<bool> removeGroup(Conversation c);
  ChatListView *shownList() const;
  // What the shown list was built for besides the store: owner, layout, selection, search.
  QString listingKey() const;
  // The search's "Messages" under its "Chats", for the search as it is now.
  void updateMessageMatches();
  // Rows of contacts without messages carry the time they were listed at: they take now.
  void retimeEmptyRows(ChatListView &list);

  ShellContext &m_shell;
  std::optional<Conversation> m_selected;
  QString m_searchText;
  // Every conversation as the lists were last given them, of the owner of m_listedOwner.
  QList<Conversation> m_listed;
  QString m_listedOwner;
  QString m_listedKey;
  // Noted since the list shown was built.
  bool m_staleAll = true;
  QStringList m_staleThreads;
  ListSearchField *m_search = nullptr;
  QLabel *m_chatsTitle = nullptr;
  MessageSearchResults *m_messageMatches = nullptr;
  QList<MessageMatch> m_matches;
  // The thread and row the next conversation pane opens at.
  std::optional<std::pair<QString, int>> m_openAt;
  ChatListView *m_wideChats = nullptr;
  ChatListView *m_narrowChats = nullptr;
  QStackedWidget *m_widePlaceholder = nullptr;
  QStackedWidget *m_narrowPlaceholder = nullptr;
  QVBoxLayout *m_detailHost = nullptr;
  PaneSlot m_detail;
};

} // namespace tallowmark
