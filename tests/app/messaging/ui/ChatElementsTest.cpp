// The shared chat elements and the chat list, offscreen: layout rules, the composer's keys, the
// painted bubbles and rows, the delete gestures and the read-only conversation.
#include "messaging/ui/ChatComposer.h"
#include "messaging/ui/ChatHeader.h"
#include "messaging/ui/ChatLayout.h"
#include "messaging/ui/ChatListView.h"
#include "messaging/ui/ConversationView.h"
#include "messaging/ui/MessageBubble.h"
#include "messaging/ui/MessageListView.h"

#include "Waits.h"

#include "settings/SettingsController.h"
#include "ui/Dialog.h"
#include "ui/Palette.h"
#include "ChatTestSupport.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace tallowmark;

namespace {

using chattest::runFor;

using chattest::runUntil;

// Changes the process-wide settings object, so the new value holds for widgets built later too,
// until ChatElements resets it around the next test.
void setSetting(const std::function<void(SettingsController &)> &change) {
  SettingsController::instance().mutate(change);
}

using chattest::minutesAgo;

// Builds a conversation of exactly one message, whose age in minutes decides its place in a list
// sorted by time. The owner is fixed to "me", so a thread "c3" appears in the list model under the
// key "chat-me|c3".
Conversation conversation(const QString &name, const QString &thread, const QString &last, int minutes,
                          bool mine = false) {
  Conversation c;
  c.name = name;
  c.messages.append(ChatMessage{last, minutesAgo(minutes), mine});
  c.threadKey = thread;
  c.ownerId = QStringLiteral("me");
  return c;
}

using chattest::msg;

// Settings and queued dialog answers are shared by the whole process. They are cleared before and
// after each test, so that neither a changed setting nor an unused answer reaches another test,
// even when an assertion ends one early.
class ChatElements : public ::testing::Test {
protected:
  void SetUp() override {
    SettingsController::instance().resetForTesting();
    Dialog::clearAnswersForTesting();
  }
  void TearDown() override {
    SettingsController::instance().resetForTesting();
    Dialog::clearAnswersForTesting();
  }
};

TEST_F(ChatElements, LayoutRules) {
  struct Case {
    double available, expected;
  };
  // The expected widths fit 78 % of the available width, held between 120 and 560: 400 gives 312,
  // 1000 would give 780 and is cut to 560, 100 would give 78 and is raised to 120. 153.84 gives
  // just under 120 and so sits at the lower limit.
  for (const Case c : {Case{100, 120}, Case{400, 312}, Case{1000, 560}, Case{153.84, 120}})
    EXPECT_DOUBLE_EQ(bubbleMaxWidth(c.available), c.expected) << c.available;

  MessageListView list;
  EXPECT_TRUE(isNearBottom(&list)) << "not laid out";
  QList<BubbleData> many;
  for (int i = 0; i < 200; ++i)
    many.append(msg(QStringLiteral("message %1").arg(i), minutesAgo(300 - i)));
  list.resize(400, 300);
  list.setMessages(many);
  list.show();
  runFor(20);
  QScrollBar *bar = list.verticalScrollBar();
  // The scroll range must be well beyond the 80 pixel limit for the distant cases to mean
  // anything. setValue clamps, so with a maximum of 300 the case of 500 would land at the top, 300
  // from the end, and still count as far away.
  ASSERT_GT(bar->maximum(), 200);
  struct At {
    int fromEnd;
    bool near;
  };
  // The limit is inclusive: 80 pixels from the end is still near, 81 is not.
  for (const At at : {At{0, true}, At{80, true}, At{81, false}, At{500, false}}) {
    bar->setValue(bar->maximum() - at.fromEnd);
    EXPECT_EQ(isNearBottom(&list), at.near) << at.fromEnd;
  }
}

TEST_F(ChatElements, BubbleWidthFollowsTheList) {
  const QString longText = QString(QStringLiteral("word ")).repeated(200);
  // The long text wraps at each of these widths, so its bubble takes the full maximum. At a list
  // width of 100 the minimum of 120 wins and the own bubble, aligned to the trailing side, reaches
  // past the left edge.
  for (const auto &[width, bubble] : {std::pair{100, 120}, std::pair{400, 312}, std::pair{1000, 560}}) {
    MessageListView list;
    list.resize(width, 600);
    list.setMessages({msg(longText, minutesAgo(1), true), msg(QStringLiteral("hi"), minutesAgo(1))});
    list.show();
    runFor(10);
    EXPECT_EQ(list.bubbleRect(0).width(), bubble) << width;
    EXPECT_LT(list.bubbleRect(1).width(), bubble) << "a short message is narrower";
    // Own messages stand at the trailing side, others' at the leading side.
    EXPECT_EQ(list.bubbleRect(0).right() + 1, list.viewport()->width() - MessageListView::kSideMargin);
    EXPECT_EQ(list.bubbleRect(1).left(), MessageListView::kSideMargin);
  }
}

// A line break in the text is a line of the bubble, which stays as wide as its widest line.
TEST_F(ChatElements, LineBreaksMakeLinesOfABubbleSizedToItsText) {
  struct Case {
    const char *text;
    int lines;
  };
  // An empty line counts towards the height but carries no ink, so the last case is three lines
  // high with only two bands of text.
  const Case cases[] = {{"line1", 1}, {"line1\nline2", 2}, {"a\nb\nc", 3}, {"line1\n\nline3", 3}};
  BubbleData one;
  one.text = QStringLiteral("line1");
  // Reference for the height of one line together with whatever surrounds the text. A bubble of
  // three lines must be exactly two line heights taller, and the same reference serves own and
  // other messages, so both kinds need equal vertical spacing.
  const MessageBubble single(one);
  for (const Case &c : cases) {
    for (bool mine : {false, true}) {
      SCOPED_TRACE(std::string(c.text) + (mine ? " mine" : " theirs"));
      BubbleData data;
      data.text = QString::fromUtf8(c.text);
      data.mine = mine;
      const MessageBubble bubble(data);
      EXPECT_EQ(int(std::lround(bubble.textRect().height() / bubble.lineHeight())), c.lines);
      EXPECT_DOUBLE_EQ(bubble.size().height(), single.size().height() + (c.lines - 1) * bubble.lineHeight());
      EXPECT_LT(bubble.size().width(), data.maxWidth / 2) << "sized to its text, not the whole width";
      EXPECT_DOUBLE_EQ(MessageBubble::measureHeight(data, data.maxWidth, 1.0, nullptr),
                       bubble.size().height());

      // Drawn: the text's ink falls in one band per line that holds text.
      QImage img(bubble.size().toSize(), QImage::Format_ARGB32);
      // A new QImage has uninitialised pixels; without the fill, leftover values could be taken
      // for ink.
      img.fill(Qt::transparent);
      {
        // The inner scope ends the painter before the pixels are read below.
        QPainter p(&img);
        bubble.paint(p, QPointF(0, 0));
      }
      const QRect text = bubble.textRect().toRect();
      const QRgb ink = bubble.textColor().rgb();
      // Bands are apart by at least a few blank rows (the line spacing), not by a glyph's gaps.
      int bands = 0;
      // Starts at the gap that separates two bands, so the first inked row opens a band even when
      // no blank row precedes it.
      int blank = 3;
      for (int y = text.top(); y <= text.bottom(); ++y) {
        bool inked = false;
        for (int x = text.left(); x <= text.right() && !inked; ++x) {
          const QRgb px = img.pixel(x, y);
          // Summed distance over the three colour channels. The tolerance lets antialiased pixels
          // close to the text colour count, while the bubble's fill has to differ by 60 or more.
          inked = std::abs(qRed(px) - qRed(ink)) + std::abs(qGreen(px) - qGreen(ink)) +
                      std::abs(qBlue(px) - qBlue(ink)) <
                  60;
        }
        // A band begins at an inked row after at least three blank ones. Ink, two blank rows and
        // ink again stay one band; with three blank rows between them they are two.
        bands += inked && blank >= 3;
        blank = inked ? 0 : blank + 1;
      }
      const int nonEmpty = int(data.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size());
      EXPECT_EQ(bands, nonEmpty);
    }
  }
}

TEST_F(ChatElements, OwnBubbleIsBrandBlueAndDayLabelsSeparateDays) {
  MessageListView list;
  list.resize(500, 400);
  const LocalTime yesterday = LocalTime::fromDateTime(QDateTime::currentDateTime().addDays(-1));
  list.setMessages({msg(QStringLiteral("old"), yesterday), msg(QStringLiteral("a"), minutesAgo(2), true),
                    msg(QStringLiteral("b"), minutesAgo(1))});
  list.show();
  runFor(10);
  const auto &rows = list.messageModel()->rows();
  // Three messages plus one label before each of the two days: label, "old", label, "a", "b".
  ASSERT_EQ(rows.size(), 5);
  EXPECT_EQ(rows[0].kind, MessageRow::Kind::day);
  EXPECT_EQ(rows[0].day, "Yesterday");
  EXPECT_EQ(rows[2].kind, MessageRow::Kind::day);
  EXPECT_EQ(rows[2].day, "Today");
  EXPECT_EQ(rows[4].kind, MessageRow::Kind::message);
  const QImage shot = list.viewport()->grab().toImage();
  // bubbleRect counts messages, not rows: index 1 is "a", although the day labels put it in row 3.
  // The sample is taken just below the top edge, halfway across, to hit the fill instead of the
  // text or a rounded corner.
  const QRect own = list.bubbleRect(1);
  EXPECT_EQ(shot.pixelColor(own.center().x(), own.top() + 3).rgba(), kAccent);
  // Here the sample lies just inside the left edge at half height, again clear of text and
  // corners.
  const QRect other = list.bubbleRect(2);
  EXPECT_EQ(shot.pixelColor(other.left() + 3, other.center().y()).rgb(), TmColors::bubbleIn().rgb());
}

TEST_F(ChatElements, TenThousandMessagesBuildNoWidgetPerMessage) {
  MessageListView list;
  list.resize(600, 500);
  list.show();
  runFor(5);
  // Counted after the list is shown, so that widgets it creates for itself are already included
  // and any later difference comes from the messages.
  const auto before = list.findChildren<QWidget *>().size();
  QList<BubbleData> thread;
  for (int i = 0; i < 10000; ++i)
    thread.append(msg(QStringLiteral("message number %1").arg(i), minutesAgo(20000 - 2 * i), i % 3 == 0));
  // The ages run from 20000 down to 2 minutes, nearly two weeks, so day labels join the rows as
  // well; messageCount must still give the messages alone.
  list.setMessages(thread);
  list.scrollToEndLater();
  // The scroll to the end is deferred, so the event loop has to run before the position is
  // checked.
  runFor(20);
  EXPECT_EQ(list.messageCount(), 10000);
  EXPECT_EQ(list.findChildren<QWidget *>().size(), before);
  EXPECT_TRUE(isNearBottom(&list));
}

// The composer's Enter rules: a table of the setting, the running send and the key.
TEST_F(ChatElements, ComposerEnterRules) {
  struct Case {
    bool enterToSend, sending;
    Qt::KeyboardModifiers mods;
    bool autoRepeat;
    int sends;
    bool lineBreak;
  };
  // With Enter set to send, an Enter during a running send is swallowed: it neither sends nor
  // breaks the line. Ctrl+Enter is swallowed too, while an auto-repeated Enter sends like a first
  // press. With the setting off, Enter breaks the line whether or not a send runs.
  const Case cases[] = {
      {true, false, Qt::NoModifier, false, 1, false},      {true, false, Qt::ShiftModifier, false, 0, true},
      {true, true, Qt::NoModifier, false, 0, false},       {true, false, Qt::NoModifier, true, 1, false},
      {false, false, Qt::NoModifier, false, 0, true},      {false, true, Qt::NoModifier, false, 0, true},
      {true, false, Qt::ControlModifier, false, 0, false},
  };
  for (const Case &c : cases) {
    int sends = 0;
    ChatComposer composer([&] { ++sends; }, c.enterToSend, c.sending, QStringLiteral("Signed message"));
    composer.resize(400, 60);
    composer.show();
    composer.setText(QStringLiteral("hi"));
    // The hand-built event carries the auto-repeat flag, for which QTest::keyClick has no
    // argument.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, c.mods, QStringLiteral("\r"), c.autoRepeat);
    QApplication::sendEvent(composer.editor(), &press);
    EXPECT_EQ(sends, c.sends) << c.enterToSend << c.sending << int(c.mods) << c.autoRepeat;
    // A line break may come back as a paragraph separator or as a newline; either one counts.
    EXPECT_EQ(composer.text().contains(QChar::ParagraphSeparator) || composer.text().contains('\n'),
              c.lineBreak)
        << c.enterToSend << c.sending << int(c.mods);
    EXPECT_EQ(composer.sendButton()->toolTip(), c.enterToSend ? "Send (Enter)" : "Send");
  }

  // The button calls the send action unless a send runs; every edit reaches the change action.
  int sends = 0;
  QStringList edits;
  ChatComposer composer([&] { ++sends; }, true, false, QStringLiteral("Signed message"),
                        [&](const QString &t) { edits << t; });
  composer.resize(400, 60);
  composer.show();
  EXPECT_EQ(composer.editor()->placeholderText(), "Signed message");
  QTest::keyClicks(composer.editor(), QStringLiteral("ab"));
  // The change action gets the whole text after each key, not just the typed character.
  EXPECT_EQ(edits, (QStringList{"a", "ab"}));
  QTest::mouseClick(composer.sendButton(), Qt::LeftButton);
  composer.setSending(true);
  QTest::mouseClick(composer.sendButton(), Qt::LeftButton);
  EXPECT_EQ(sends, 1);
}

TEST_F(ChatElements, ComposerGrowsToFiveLinesThenScrolls) {
  ChatComposer composer([] {}, false, false, QStringLiteral("Signed message"));
  composer.resize(400, 200);
  composer.show();
  runFor(5);
  const int one = composer.editor()->height();
  composer.setText(QStringLiteral("1\n2\n3"));
  // Read straight after setText, without running the event loop, so the editor has to resize
  // within that call.
  const int three = composer.editor()->height();
  composer.setText(QStringLiteral("1\n2\n3\n4\n5"));
  const int five = composer.editor()->height();
  composer.setText(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8"));
  EXPECT_LT(one, three);
  EXPECT_LT(three, five);
  EXPECT_EQ(composer.editor()->height(), five);
}

TEST_F(ChatElements, HeaderShowsBackAndReactsToTaps) {
  int backs = 0, taps = 0;
  // The header shows this very label, which is why a click on the pointer further down counts as a
  // tap on the header.
  auto *subtitle = new QLabel(QStringLiteral("Verified identity"));
  ChatHeader header(
      QStringLiteral("AL"), QColor(Qt::red), QStringLiteral("Alice"), subtitle, true, [&] { ++backs; },
      [&] { ++taps; }, {new QLabel(QStringLiteral("chip"))});
  header.resize(500, ChatHeader::kHeight);
  header.show();
  runFor(5);
  EXPECT_EQ(header.height(), 60);
  auto *back = header.findChild<QToolButton *>("chatHeaderBack");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->toolTip(), "Back");
  QTest::mouseClick(back, Qt::LeftButton);
  QTest::mouseClick(header.findChild<QLabel *>("chatHeaderTitle"), Qt::LeftButton);
  QTest::mouseClick(subtitle, Qt::LeftButton);
  EXPECT_EQ(backs, 1);
  // One tap from the title and one from the subtitle; the click on the back button must not count
  // as a tap as well.
  EXPECT_EQ(taps, 2);
  EXPECT_TRUE(header.findChild<QWidget *>("chatHeaderVerified")->isVisible());
  EXPECT_EQ(header.findChild<QWidget *>("chatHeaderVerified")->toolTip(), "Verified identity");

  // An empty back action means that no back button is created at all, rather than a disabled one.
  ChatHeader plain(QStringLiteral("B"), QColor(Qt::blue), QStringLiteral("Bob"), nullptr, false, {}, {}, {});
  EXPECT_EQ(plain.findChild<QToolButton *>("chatHeaderBack"), nullptr);
  EXPECT_FALSE(plain.verified());
}

// Adds a chat list whose two callbacks only record names, so a test can tell which conversation
// was opened or deleted and how often.
class ChatListFixture : public ChatElements {
protected:
  // A second call destroys the previous list together with its child widgets, but opened and
  // deleted keep their entries.
  void make(int width = 420) {
    auto *placeholder = new QLabel(QStringLiteral("empty"));
    placeholder->setObjectName("placeholder");
    list = std::make_unique<ChatListView>([this](const Conversation &c) { opened << c.name; },
                                          [this](const Conversation &c) { deleted << c.name; }, placeholder);
    list->resize(width, 400);
    list->show();
  }
  QStringList names() const {
    QStringList out;
    for (const auto &c : list->rows())
      out << c.name;
    return out;
  }
  QPoint rowCenter(int row) const {
    return list->listView()->visualRect(list->listView()->model()->index(row, 0)).center();
  }
  // Presses at the row's centre, moves in four equal steps and releases at the full distance; a
  // negative dx drags to the left. For -200 the moves are at -50, -100, -150 and -200.
  void drag(int row, int dx) {
    QWidget *vp = list->listView()->viewport();
    const QPoint from = rowCenter(row);
    QTest::mousePress(vp, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 4; ++step) {
      // As in a real drag, the move names no button of its own but reports the left one as held.
      QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(dx * step / 4, 0)),
                       vp->mapToGlobal(QPointF(from)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(vp, &move);
    }
    QTest::mouseRelease(vp, Qt::LeftButton, {}, from + QPoint(dx, 0));
  }

  std::unique_ptr<ChatListView> list;
  QStringList opened, deleted;
};

TEST_F(ChatListFixture, SortsNewestFirstAndShowsThePlaceholder) {
  make();
  list->setConversations({conversation("Old", "a1", "x", 50), conversation("New", "b2", "y", 1, true),
                          conversation("Mid", "c3", "z", 10)},
                         std::nullopt);
  EXPECT_EQ(names(), (QStringList{"New", "Mid", "Old"}));
  EXPECT_FALSE(list->showsPlaceholder());
  const auto *model = list->listView()->model();
  EXPECT_EQ(model->index(0, 0).data(ChatListModel::PreviewRole).toString(), "You: y");
  EXPECT_EQ(model->index(1, 0).data(ChatListModel::KeyRole).toString(), "chat-me|c3");
  // Row 1 is "Mid" only after sorting; in the order given, index 1 is "New". The click therefore
  // also shows that rows are mapped back to the right conversation.
  QTest::mouseClick(list->listView()->viewport(), Qt::LeftButton, {}, rowCenter(1));
  EXPECT_EQ(opened, QStringList{"Mid"});
  list->setConversations({}, std::nullopt);
  EXPECT_TRUE(list->showsPlaceholder());
}

TEST_F(ChatListFixture, CompactRows) {
  // 400 characters, far more than one line of the list holds, so the preview fills as many lines
  // as the row allows.
  const QString longPreview = QString(QStringLiteral("a long preview line ")).repeated(20);
  struct Case {
    bool compact;
    int height, radius;
  };
  int inkHeight[2] = {0, 0};
  for (const Case c : {Case{true, 56, 22}, Case{false, 76, 26}}) {
    // Set before the list is built, so this covers a list created under the setting, not one that
    // switches while shown.
    setSetting([&](SettingsController &s) { s.compactChatList = c.compact; });
    make();
    list->setConversations({conversation("Alice", "a1", longPreview, 1)}, std::nullopt);
    runFor(10);
    const QRect row = list->listView()->visualRect(list->listView()->model()->index(0, 0));
    EXPECT_EQ(row.height(), c.height);
    const QImage shot = list->listView()->viewport()->grab().toImage();
    // The avatar's right edge: 12 + 2·radius.
    const int y = row.center().y() + 1;
    // In compact mode the edge is at 12 + 44 = 56, so the pixels at 53 and 59 must differ; in
    // normal mode it is at 64, with pixels at 61 and 67.
    EXPECT_NE(shot.pixelColor(12 + 2 * c.radius - 3, y), shot.pixelColor(12 + 2 * c.radius + 3, y))
        << c.compact;
    // Two pixels beyond the edge must match, which rules out an avatar larger than expected. Both
    // lie before the text column, which the scan below starts 14 past the edge.
    EXPECT_EQ(shot.pixelColor(12 + 2 * c.radius + 3, y), shot.pixelColor(12 + 2 * c.radius + 6, y))
        << c.compact;
    // The text column's ink: one preview line more in normal mode.
    const QColor secondary = TmColors::textSecondary();
    int top = -1, bottom = -1;
    for (int yy = row.top(); yy < row.bottom() - 1; ++yy)
      for (int x = 12 + 2 * c.radius + 14; x < row.right() - 90; ++x) {
        const QColor px = shot.pixelColor(x, yy);
        // Only red and green are compared with the secondary text colour. The second condition
        // drops pixels equal to the row's background, sampled near its top right corner, in case
        // that colour is itself within the tolerance.
        if (qAbs(px.red() - secondary.red()) + qAbs(px.green() - secondary.green()) < 60 &&
            px != shot.pixelColor(row.right() - 2, row.top() + 2)) {
          if (top < 0)
            top = yy;
          bottom = yy;
          // One matching pixel is enough for a row of the image; this leaves only the inner loop,
          // so bottom ends at the last inked row.
          break;
        }
      }
    inkHeight[c.compact ? 0 : 1] = bottom - top;
  }
  // Compares the extent from first to last inked row, not an amount of ink: an additional preview
  // line must add more than 8 pixels.
  EXPECT_GT(inkHeight[1] - inkHeight[0], 8) << inkHeight[0] << " " << inkHeight[1];
}

TEST_F(ChatListFixture, SwipeAsksAndSpringsBackOrRemoves) {
  make();
  const auto given =
      QList<Conversation>{conversation("Alice", "a1", "x", 1), conversation("Bob", "b2", "y", 2)};
  list->setConversations(given, std::nullopt);
  runFor(10);

  // Reads the swipe offset of whichever conversation is in row 0; zero means that the row is at
  // rest.
  const auto swipe = [this] { return list->listView()->model()->index(0, 0).data(ChatListModel::SwipeRole).toInt(); };
  // A short drag springs back without asking.
  drag(0, -40);
  EXPECT_TRUE(runUntil([&] { return swipe() == 0; }));
  EXPECT_EQ(names(), (QStringList{"Alice", "Bob"}));
  EXPECT_TRUE(opened.isEmpty()) << "a drag is no tap";

  // Declined: the row comes back once the answer is in.
  Dialog::queueNextAnswerForTesting(false);
  // The answer has to be queued before the drag that raises the question. The wait checks the
  // title too, because the offset is also zero before the drag and could end the wait too early.
  drag(0, -200);
  EXPECT_TRUE(runUntil([&] { return Dialog::lastTitleForTesting() == "Remove from chat list?" && swipe() == 0; }));
  EXPECT_EQ(Dialog::lastTitleForTesting(), "Remove from chat list?");
  EXPECT_EQ(names(), (QStringList{"Alice", "Bob"}));
  EXPECT_EQ(swipe(), 0);
  EXPECT_TRUE(deleted.isEmpty());

  // Confirmed: the row goes at once and stays hidden while it is still given.
  Dialog::queueNextAnswerForTesting(true);
  drag(0, -200);
  ASSERT_TRUE(runUntil([&] { return !deleted.isEmpty(); }));
  EXPECT_EQ(deleted, QStringList{"Alice"});
  EXPECT_EQ(names(), QStringList{"Bob"});
  // The same data again, still with Alice, as from an owner that has not yet handled the deletion.
  // The list itself has to keep her hidden.
  list->setConversations(given, std::nullopt);
  EXPECT_EQ(names(), QStringList{"Bob"});
  // Dropped by the main window, then given again: shown again.
  list->setConversations({given[1]}, std::nullopt);
  // Only the call before this one, which left Alice out, lifts the hiding; the same data without
  // it kept her hidden above.
  list->setConversations(given, std::nullopt);
  EXPECT_EQ(names(), (QStringList{"Alice", "Bob"}));
}

TEST_F(ChatListFixture, RowMenuDeletesAfterConfirmation) {
  make();
  list->setConversations({conversation("Alice", "a1", "x", 1)}, std::nullopt);
  runFor(10);
  // Raises the list view's signal directly, which runs the connected handler without a simulated
  // right click.
  emit list->listView()->customContextMenuRequested(rowCenter(0));
  // The menu may delete itself once its action has run; the QPointer then becomes null and the
  // later close is skipped.
  QPointer<QMenu> menu = list->findChild<QMenu *>("chatRowMenu");
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), "Delete chat");
  EXPECT_EQ(menu->actions()[0]->data().toString(), "delete");
  Dialog::queueNextAnswerForTesting(true);
  menu->actions()[0]->trigger();
  ASSERT_TRUE(runUntil([&] { return !deleted.isEmpty(); }));
  // The last row is gone without another setConversations call, so the list has to switch to the
  // placeholder by itself.
  EXPECT_TRUE(list->showsPlaceholder());
  if (menu)
    menu->close();

  // Holding a row still opens the same menu.
  make();
  list->setConversations({conversation("Bob", "b2", "y", 1)}, std::nullopt);
  runFor(10);
  QTest::mousePress(list->listView()->viewport(), Qt::LeftButton, {}, rowCenter(0));
  // The button stays pressed while the hold is timed. The search covers only the new list, so the
  // menu of the first half cannot be found here.
  ASSERT_TRUE(runUntil([&] { return list->findChild<QMenu *>("chatRowMenu") != nullptr; }, 2000));
  QTest::mouseRelease(list->listView()->viewport(), Qt::LeftButton, {}, rowCenter(0));
  // Releasing after the hold must not count as a click that opens the chat.
  EXPECT_TRUE(opened.isEmpty());
  list->findChild<QMenu *>("chatRowMenu")->close();
}

TEST_F(ChatElements, ConversationWithoutContactIsReadOnly) {
  Conversation c = conversation("Gone", "dead", "earlier words", 5);
  // Put in front because it is older, 9 minutes against 5, which keeps the messages in order of
  // time.
  c.messages.prepend(ChatMessage{QStringLiteral("first"), minutesAgo(9), true});
  ConversationView view(c);
  view.resize(600, 500);
  view.show();
  runFor(10);
  EXPECT_EQ(view.list()->messageCount(), 2);
  EXPECT_FALSE(view.composer()->isEnabled());
  EXPECT_TRUE(view.findChild<QLabel *>("conversationReadOnlyNote")->isVisible());
  EXPECT_EQ(view.findChild<QLabel *>("chatHeaderSubtitle")->text(), "Sample conversation (demo mode)");
  // Whatever reaches the field, nothing shows as sent.
  view.composer()->setText(QStringLiteral("typed"));
  // Sent straight to the editor, so the key needs no focus and the check does not depend on a user
  // being able to reach the disabled field.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  QApplication::sendEvent(view.composer()->editor(), &enter);
  QTest::mouseClick(view.composer()->sendButton(), Qt::LeftButton);
  runFor(10);
  EXPECT_EQ(view.list()->messageCount(), 2);
}

} // namespace
