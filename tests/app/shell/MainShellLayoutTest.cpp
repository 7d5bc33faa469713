// The main window's frame: sections, rail, layouts at both widths, shortcuts and badges.
#include "MainShellTestSupport.h"

#include "settings/ui/SettingsSection.h"
#include "shell/Section.h"
#include "messaging/ui/ChatListView.h"
#include "shell/ui/ShellWidgets.h"
#include "ui/ErrorSnack.h"
#include "ui/Icons.h"
#include "ui/widgets/CenterHint.h"
#include "ui/widgets/EmptyState.h"
#include "ui/widgets/FormColumn.h"
#include "ui/widgets/ListSearchField.h"
#include "ui/widgets/PaneHeader.h"
#include "ui/widgets/RailButton.h"
#include "ui/widgets/ResultBanner.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

using namespace shelltest;
using namespace tallowmark;

namespace {

// Drives a MainShell in its frame with key presses, clicks, section changes and resizes, then
// checks which widgets are on screen and which section the shell reports. Most tests first store
// the identities, contacts and messages they need, then call open(), which must come before any
// use of shell or frame; the failed-load test builds both itself. shown(name) is compared with
// nullptr to ask whether a widget is visible, while findChild also finds hidden ones. After
// resizing an open window the tests call runFor(1) before looking, because the layout follows the
// new width.
class MainShellLayout : public ShellFixture {
protected:
  // The title of the pane header shown in the wide layout.
  QString wideTitle() const {
    // Only the stack's current page is searched, so a header of the same object name on another
    // section's page cannot be picked up by mistake.
    auto *stack = find<QStackedWidget>("wideSections");
    if (!stack || !stack->currentWidget())
      return {};
    auto *title = stack->currentWidget()->findChild<QLabel *>("paneHeaderTitle");
    // The title is read from the label's tooltip, not its text. A missing stack, page or label
    // gives an empty string, so the caller's comparison fails instead of following a null pointer.
    return title ? title->toolTip() : QString();
  }
  // Null when no button has this name; a hidden button is still found.
  RailButton *rail(const QString &name) const { return frame->findChild<RailButton *>(name); }
};

TEST_F(MainShellLayout, RailLabelsAndShortcutTexts) {
  open();
  struct Case {
    const char *button;
    const char *label;
  };
  const Case cases[] = {{"rail1", "Home (Ctrl+1)"},
                        {"rail2", "Messages (Ctrl+2)"},
                        {"rail3", "Sign-In (Ctrl+3)"},
                        {"rail4", "Sign Docs (Ctrl+4)"},
                        {"rail5", "Vault (Passwords) (Ctrl+5)"},
                        {"rail6", "Peers (Ctrl+6)"},
                        {"railSettings", "Settings (Ctrl+,)"},
                        {"railMenu", "Menu"}};
  for (const Case &c : cases) {
    RailButton *b = rail(QString::fromLatin1(c.button));
    // The label is read from the pointer on the next line, so a missing button has to end the test
    // here, naming the button.
    ASSERT_NE(b, nullptr) << c.button;
    EXPECT_EQ(b->label(), QString::fromUtf8(c.label));
  }
  // Passing true asks for the ⌘ form directly, so it is checked although the window above shows
  // the Ctrl form.
  EXPECT_EQ(railLabel(Section::dashboard, true), QStringLiteral("Home (⌘1)"));
  EXPECT_EQ(railLabel(Section::settings, true), QStringLiteral("Settings (⌘,)"));
  EXPECT_EQ(pasteShortcutText(false), QStringLiteral("Ctrl+Shift+V"));
  EXPECT_EQ(pasteShortcutText(true), QStringLiteral("⌘⇧V"));

  // The button is looked up with shown(), so its section has to be on screen first.
  shell->go(Section::auth);
  auto *ingest = qobject_cast<QToolButton *>(shown("ingestButton"));
  ASSERT_NE(ingest, nullptr);
  EXPECT_EQ(ingest->text(), "Paste a request");
  EXPECT_EQ(ingest->toolTip(), "Ctrl+Shift+V");
  shell->go(Section::message);
  auto *search = frame->findChild<QLineEdit *>("listSearchEdit");
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(search->placeholderText(), "Search chats (Ctrl+F)");
  for (const char *name : {"shareIdentity", "addContact", "new-group"})
    EXPECT_NE(shown(name), nullptr) << name;
}

TEST_F(MainShellLayout, ShortcutsChooseTheSections) {
  open();
  EXPECT_EQ(shell->section(), Section::dashboard);
  EXPECT_EQ(wideTitle(), "Home");
  // Ctrl+1 comes near the end on purpose of the order: the window already starts on the dashboard,
  // so pressing it first would pass even if the key did nothing.
  const QList<QPair<int, Section>> keys{{Qt::Key_2, Section::message},     {Qt::Key_3, Section::auth},
                                        {Qt::Key_4, Section::sign},        {Qt::Key_5, Section::passwords},
                                        {Qt::Key_6, Section::peers},       {Qt::Key_1, Section::dashboard},
                                        {Qt::Key_Comma, Section::settings}};
  for (const auto &[key, section] : keys) {
    press(key, Qt::ControlModifier);
    EXPECT_EQ(shell->section(), section) << sectionLabel(section).toStdString();
    EXPECT_EQ(wideTitle(), sectionLabel(section));
    // The numbered buttons are named by position, so Messages at position 2 gives "rail2".
    // Settings is taken out before railPosition() is dereferenced and uses its own button name.
    EXPECT_TRUE(rail(section == Section::settings
                         ? QStringLiteral("railSettings")
                         : QStringLiteral("rail") + QString::number(*railPosition(section)))
                    ->isSelected());
  }
  // Ctrl+F goes to Messages and, a frame later, into the search field.
  press(Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(shell->section(), Section::message);
  ASSERT_TRUE(runUntil([] {
    return QApplication::focusWidget() && QApplication::focusWidget()->objectName() == "listSearchEdit";
  }));
  // The full panes keep their content at most 960 wide; Messages has its 340-wide list.
  EXPECT_EQ(shown("listPane")->width(), MainShell::kListPaneWidth);
  EXPECT_EQ(shown("rail")->width(), MainShell::kRailWidth);
}

TEST_F(MainShellLayout, EverySectionShowsItsOwnScreen) {
  open();
  const std::pair<Section, const char *> screens[] = {{Section::dashboard, "dashboardView"},
                                                      {Section::peers, "peersTabView"}};
  for (const auto &[s, name] : screens) {
    shell->go(s);
    EXPECT_NE(shown(name), nullptr) << sectionLabel(s).toStdString();
  }
  // This pass goes over allSections(), so sections without a named screen above are covered too:
  // none may fall back to the placeholder pane.
  for (Section s : allSections()) {
    shell->go(s);
    EXPECT_EQ(shown("notBuiltPane"), nullptr) << sectionLabel(s).toStdString();
  }
}

TEST_F(MainShellLayout, BadgesFollowUnreadAndPending) {
  const IdentityRecord me = addIdentity(QStringLiteral("Me"));
  const QString alice = QStringLiteral("aa01");
  addContact(me.id, alice, QStringLiteral("Alice"));
  // Three incoming messages, 10, 9 and 8 seconds old; false marks them as not sent by me, which is
  // what makes them count as unread.
  for (int i = 0; i < 3; ++i)
    addMessage(me.id, alice, QStringLiteral("hi %1").arg(i), false, 10 - i);
  open();
  EXPECT_EQ(shell->unreadCount(), 3);
  // Collects the names of the buttons with a badge afresh at each call, so it can be compared
  // before and after the request arrives.
  auto badges = [this] {
    QStringList on;
    for (RailButton *b : frame->findChildren<RailButton *>())
      if (b->badgeShown())
        on << b->objectName();
    return on;
  };
  EXPECT_EQ(badges(), QStringList{"rail2"});
  const auto request = LoginRequest::tryParse(
      QStringLiteral(R"({"v":1,"sid":"s1","nonce":"n1","cb":"https://example.org/cb","rp":"Example"})"));
  ASSERT_TRUE(request);
  // Setting a pending request also moves the shell to the sign-in section; no go() call is made
  // before the next check.
  shell->setPending(*request, QStringLiteral("Pasted"));
  EXPECT_EQ(shell->section(), Section::auth);
  QStringList expected{"rail2", "rail3"};
  QStringList got = badges();
  // findChildren returns buttons in object-tree order, so the names are sorted to compare only
  // which badges are on.
  got.sort();
  EXPECT_EQ(got, expected);

  // The narrow layout's tabs count the same.
  frame->resize(600, 800);
  runFor(1);
  QStringList tabs;
  for (TabBarButton *t : frame->findChildren<TabBarButton *>())
    if (t->badgeShown())
      tabs << t->objectName();
  tabs.sort();
  EXPECT_EQ(tabs, (QStringList{"tab2", "tab3"}));
}

TEST_F(MainShellLayout, WidthChoosesTheLayoutAndKeepsTheSection) {
  open(1000, 700);
  shell->go(Section::settings);
  EXPECT_NE(shown("shellWide"), nullptr);
  // 899 is the widest narrow layout and 900 the narrowest wide one, so the two sizes pin the
  // switch to a single pixel.
  frame->resize(899, 700);
  runFor(1);
  // If the shell did not really take this width, the checks below would be looking at the wrong
  // side of the limit.
  ASSERT_EQ(shell->width(), 899);
  EXPECT_EQ(shown("shellWide"), nullptr);
  ASSERT_NE(shown("shellNarrow"), nullptr);
  // Settings has no tab of its own, so the narrow layout shows Home and marks tab1 while section()
  // still answers settings.
  EXPECT_EQ(find<QLabel>("topBarTitle")->text(), "Home");
  EXPECT_TRUE(frame->findChild<TabBarButton *>("tab1")->isSelected());
  EXPECT_EQ(shell->section(), Section::settings) << "the stored section stays";
  // No section is chosen between the two sizes, so the Settings title can only come from the
  // section the shell kept.
  frame->resize(900, 700);
  runFor(1);
  ASSERT_NE(shown("shellWide"), nullptr);
  EXPECT_EQ(wideTitle(), "Settings");

  // The narrow layout's tabs and bar.
  frame->resize(899, 700);
  runFor(1);
  QTest::mouseClick(frame->findChild<TabBarButton *>("tab2"), Qt::LeftButton);
  EXPECT_EQ(shell->section(), Section::message);
  EXPECT_EQ(find<QLabel>("topBarTitle")->text(), "Messages");
  // The bar's actions change with the tab: new-group under Messages, the paste button under tab3.
  EXPECT_NE(shown("new-group"), nullptr);
  QTest::mouseClick(frame->findChild<TabBarButton *>("tab3"), Qt::LeftButton);
  EXPECT_NE(shown("topBarPaste"), nullptr);
}

TEST_F(MainShellLayout, SettingsShowsTheMenuBesideTheChosenPage) {
  addIdentity(QStringLiteral("Me"));
  open();
  press(Qt::Key_Comma, Qt::ControlModifier);
  ASSERT_EQ(shell->section(), Section::settings);
  EXPECT_EQ(frame->navigator()->depth(), 1) << "the section, not a page over the window";
  EXPECT_EQ(shell->settingsSection(), SettingsSection::signing);
  // Looks for the title inside the detail pane only, since the menu beside it may hold a header
  // with the same object name.
  auto detailTitle = [this] {
    auto *pane = shown("settingsDetailPane");
    return pane ? pane->findChild<QLabel *>("paneHeaderTitle")->toolTip() : QString();
  };
  EXPECT_EQ(detailTitle(), settingsSectionLabel(SettingsSection::signing));
  EXPECT_NE(shown("settingsMenu"), nullptr);
  EXPECT_EQ(shown("listPane")->width(), MainShell::kListPaneWidth);
  // Narrow: Ctrl+, opens the settings page over the window.
  frame->resize(700, 800);
  runFor(1);
  shell->openSettings();
  // Depth 1 is the window alone, so 2 means one page was pushed. It is asserted because top()
  // would otherwise name the wrong page.
  ASSERT_EQ(frame->navigator()->depth(), 2);
  EXPECT_EQ(frame->navigator()->top()->objectName(), "mobileSettingsPage");
}

TEST_F(MainShellLayout, DrawerEntriesFollowTheWidth) {
  addIdentity(QStringLiteral("Nick"));
  open();
  QTest::mouseClick(rail(QStringLiteral("railMenu")), Qt::LeftButton);
  ASSERT_NE(shown("shellDrawer"), nullptr);
  EXPECT_EQ(find<QLabel>("drawerNickname")->text(), "Nick");
  // In the wide layout the rail already has buttons for these two sections, so the drawer leaves
  // them out.
  EXPECT_EQ(shown("drawerPasswords"), nullptr);
  EXPECT_EQ(shown("drawerPeers"), nullptr);
  QTest::mouseClick(find<QAbstractButton>("drawerSettings"), Qt::LeftButton);
  EXPECT_EQ(shown("shellDrawer"), nullptr) << "an entry closes the drawer first";
  EXPECT_EQ(shell->section(), Section::settings);

  frame->resize(700, 800);
  runFor(1);
  shell->openDrawer();
  EXPECT_NE(shown("drawerPasswords"), nullptr);
  // Narrow, the entry pushes a page over the window, where the wide Settings entry above switched
  // the section instead.
  QTest::mouseClick(find<QAbstractButton>("drawerPeers"), Qt::LeftButton);
  auto *nav = frame->navigator();
  ASSERT_EQ(nav->depth(), 2);
  EXPECT_EQ(nav->top()->objectName(), "peersPage");
}

TEST_F(MainShellLayout, FailedIdentityLoadOffersRetryAndQuit) {
  // A data folder below a plain file cannot be made.
  QFile blocker(tmp.filePath(QStringLiteral("blocker")));
  // Opening for writing creates the empty file, which then stands where the data path needs a
  // folder.
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  auto &ids = IdentityController::instance();
  // The controller is shared by the whole process, so its state is dropped and its folder changed
  // before the new shell exists to load from it.
  ids.resetForTesting();
  ids.setAppDataDirForTesting(tmp.filePath(QStringLiteral("blocker/data")));
  shell = new MainShell(transport);
  frame = std::make_unique<TmFrame>(shell, ThemeMode::light, &navigatorKey());
  frame->resize(1000, 700);
  frame->show();
  // The load finishes some time after the window shows, so the error is waited for.
  ASSERT_TRUE(runUntil([this] { return shown("shellLoadError") != nullptr; }));
  EXPECT_NE(shown("loadRetry"), nullptr);
  EXPECT_NE(shown("loadQuit"), nullptr);
  // No busy indicator may remain beside the error: the load has ended, not stalled.
  EXPECT_EQ(shown("busyIndicator"), nullptr);
  // Fixed, Retry loads and shows the window.
  ids.setAppDataDirForTesting(tmp.filePath(QStringLiteral("data")));
  // The same shell loads again from the new folder; the window is not built anew.
  QTest::mouseClick(find<QPushButton>("loadRetry"), Qt::LeftButton);
  ASSERT_TRUE(runUntil([this] { return shown("shellWide") != nullptr; }));
}

} // namespace

// Escape closes the top-most thing only: with the drawer open over a conversation, the drawer
// first, then the conversation. The drawer itself works from the keyboard: it takes the keyboard
// on its first entry, the arrows and Tab go round its entries, Return runs one.
TEST_F(MainShellLayout, EscapeClosesTheDrawerBeforeTheConversation) {
  const IdentityRecord me = addIdentity(QStringLiteral("Me"));
  addContact(me.id, QStringLiteral("aa01"), QStringLiteral("Alice"));
  open();
  shell->go(Section::message);
  auto *list = frame->findChild<ChatListView *>();
  ASSERT_TRUE(list);
  // A contact without messages still has a row in the list, so first() has something to return.
  shell->openConversation(list->rows().first());
  ASSERT_TRUE(shell->selectedConversation());

  QTest::mouseClick(rail(QStringLiteral("railMenu")), Qt::LeftButton);
  ASSERT_NE(shown("shellDrawer"), nullptr);
  EXPECT_EQ(QApplication::focusWidget(), find("drawerAddIdentity")) << "the drawer has the keyboard";
  struct Step {
    Qt::Key key;
    const char *focused;
  };
  // Wide: the two section entries are not in the drawer, so the round is three entries long.
  const Step steps[] = {{Qt::Key_Down, "drawerManage"},      {Qt::Key_Down, "drawerSettings"},
                        {Qt::Key_Down, "drawerAddIdentity"}, {Qt::Key_Up, "drawerSettings"},
                        {Qt::Key_Tab, "drawerAddIdentity"},  {Qt::Key_Backtab, "drawerSettings"}};
  // Each step starts from the entry the last one left. From drawerAddIdentity, Down goes to
  // drawerManage, then drawerSettings, then wraps to the first; Up wraps back to the last, and Tab
  // and Backtab cross the same ends.
  for (const Step &s : steps) {
    press(s.key);
    ASSERT_TRUE(QApplication::focusWidget());
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QLatin1String(s.focused)) << s.focused;
  }

  press(Qt::Key_Escape);
  EXPECT_EQ(shown("shellDrawer"), nullptr) << "Escape closes the drawer";
  EXPECT_TRUE(shell->selectedConversation()) << "and only the drawer";
  // With the drawer gone, the same key now reaches the conversation below it.
  press(Qt::Key_Escape);
  EXPECT_FALSE(shell->selectedConversation()) << "then the conversation";

  // Return on an entry closes the drawer and runs it.
  shell->openDrawer();
  // The reopened drawer starts on its first entry again, so a single Up wraps round to
  // drawerSettings, the last one.
  press(Qt::Key_Up);
  ASSERT_EQ(QApplication::focusWidget(), find("drawerSettings"));
  press(Qt::Key_Return);
  EXPECT_EQ(shown("shellDrawer"), nullptr);
  EXPECT_EQ(shell->section(), Section::settings);
}
