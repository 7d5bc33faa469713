// The message list offscreen: rows measured only when they come into view (with the row shown
// at the top kept in place while rows above it are measured), and the text of a bubble made
// selectable by the editor laid over it: drag, double click, copy, and where it goes when the
// list moves or changes.
#include "messaging/ui/MessageListView.h"
#include "messaging/ui/ChatLayout.h"
#include "messaging/ui/MessageTextSelection.h"
#include "messaging/ui/RowOffsets.h"

#include "ChatTestSupport.h"
#include "Waits.h"
#include "platform/Clock.h"
#include "ui/Palette.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QMenu>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

using namespace tallowmark;

namespace {

using chattest::runFor;
using chattest::runUntil;

using chattest::minutesAgo;

using chattest::msg;

// Every third message wraps over several lines, so estimates and measured heights differ.
QList<BubbleData> thread(int count) {
  QList<BubbleData> out;
  for (int i = 0; i < count; ++i)
    out.append(msg(i % 3 == 0
                       ? QStringLiteral("long %1 ").arg(i) + QStringLiteral("wrapping words ").repeated(12)
                       : QStringLiteral("short %1").arg(i),
                   minutesAgo(count - i), i % 2 == 0));
  return out;
}

int measuredRows(const MessageListModel *model) {
  int n = 0;
  for (int r = 0; r < model->rowCount(); ++r)
    n += model->isMeasured(r);
  return n;
}

// The point of a bubble's text at a fraction of its first line.
QPoint textPoint(MessageListView &list, int message, double along) {
  const QRect box = list.bubbleRect(message);
  const MessageBubble bubble = list.messageModel()->bubble(list.messageModel()->rowOfMessage(message));
  const QRectF text = bubble.textRect().translated(box.topLeft());
  return QPoint(int(text.left() + along * text.width()), int(text.top() + bubble.lineHeight() / 2));
}

} // namespace

// The running sums against a plain list of heights, over appends, height changes (rows of height
// 0 among them) and refills, at every count from one row on, so every shape of the tree is met.
TEST(MessageList, RowOffsetsAgreeWithPlainSums) {
  std::mt19937 random(7);
  auto pick = [&](int n) { return int(random() % unsigned(n)); };
  RowOffsets offsets;
  std::vector<int> heights;
  auto check = [&](const char *after) {
    SCOPED_TRACE(after);
    ASSERT_EQ(offsets.count(), int(heights.size()));
    int top = 0;
    for (int row = 0; row < int(heights.size()); ++row) {
      ASSERT_EQ(offsets.top(row), top) << row;
      ASSERT_EQ(offsets.height(row), heights[size_t(row)]) << row;
      for (int y = top; y < top + heights[size_t(row)]; ++y)
        ASSERT_EQ(offsets.rowAt(y), row) << y;
      top += heights[size_t(row)];
    }
    ASSERT_EQ(offsets.total(), top);
    ASSERT_EQ(offsets.top(int(heights.size())), top);
    EXPECT_EQ(offsets.rowAt(-1), -1);
    EXPECT_EQ(offsets.rowAt(top), -1);
  };
  check("empty");
  for (int step = 0; step < 300; ++step) {
    const int h = pick(4) == 0 ? 0 : 1 + pick(9);
    const int op = heights.empty() ? 0 : pick(10);
    if (op < 6) {
      offsets.append(h);
      heights.push_back(h);
      check("append");
    } else if (op < 9) {
      const int row = pick(int(heights.size()));
      offsets.setHeight(row, h);
      heights[size_t(row)] = h;
      check("a height changed");
    } else {
      for (int &v : heights)
        v = 1 + pick(5);
      offsets.assign(heights);
      check("refilled");
    }
  }
  offsets.clear();
  heights.clear();
  check("cleared");
  offsets.append(5);
  heights.push_back(5);
  check("appended after clearing");
}

TEST(MessageList, MeasuresOnlyTheRowsInViewAndKeepsTheTopRowInPlace) {
  MessageListView list;
  list.resize(500, 400);
  list.show();
  list.setMessages(thread(3000));
  list.scrollToEnd();
  runFor(20);
  const MessageListModel *model = list.messageModel();
  QScrollBar *bar = list.verticalScrollBar();
  EXPECT_EQ(bar->value(), bar->maximum()) << "opened at the end";
  const int measured = measuredRows(model);
  EXPECT_GT(measured, 3);
  EXPECT_LT(measured, 100) << "only the rows near the viewport";
  const int last = model->rowCount() - 1;
  EXPECT_TRUE(model->isMeasured(last));
  EXPECT_FALSE(model->isMeasured(last / 2));
  // Whatever row is at the end, the newest bubble ends inside the viewport.
  EXPECT_LE(list.bubbleRect(2999).bottom(), list.viewport()->height());

  // Scrolled up by steps: the row at the top stays where it was while its neighbours are measured.
  for (int step = 0; step < 30; ++step) {
    const QModelIndex top = list.indexAt(QPoint(1, 0));
    ASSERT_TRUE(top.isValid());
    bar->setValue(bar->value() - 120);
    const QModelIndex now = list.indexAt(QPoint(1, 0));
    const int before = list.visualRect(now).top();
    runFor(1);
    EXPECT_EQ(list.visualRect(now).top(), before) << "step " << step;
    for (int r = now.row(); r < now.row() + 3 && r < model->rowCount(); ++r)
      EXPECT_TRUE(model->isMeasured(r)) << r;
  }
  EXPECT_LT(measuredRows(model), 400);

  // A new width measures again, from the rows in view.
  list.resize(800, 400);
  runFor(20);
  EXPECT_LT(measuredRows(model), 100);
  EXPECT_TRUE(model->isMeasured(list.indexAt(QPoint(1, 0)).row()));
}

TEST(MessageList, AMessageAddedAtTheEndIsMeasuredAndShownAtTheEnd) {
  MessageListView list;
  list.resize(500, 400);
  list.show();
  QList<BubbleData> messages = thread(500);
  list.setMessages(messages);
  list.scrollToEnd();
  runFor(20);
  messages.append(
      msg(QStringLiteral("new ") + QStringLiteral("words that wrap ").repeated(20), minutesAgo(0)));
  list.appendMessages({messages.last()});
  list.scrollToEndLater();
  runFor(20);
  EXPECT_EQ(list.messageCount(), 501);
  const QRect box = list.bubbleRect(500);
  EXPECT_GT(box.height(), 60) << "measured, several lines";
  EXPECT_LE(box.bottom(), list.viewport()->height());
  EXPECT_GE(box.top(), 0);
}

// A screen reader reaches every row through the list: the day separators and the messages, each
// named by its text, where the row is drawn; a message that comes is one more.
TEST(MessageList, EveryRowIsAnAccessibleItemOfTheList) {
  MessageListView list;
  list.resize(500, 400);
  list.show();
  QList<BubbleData> messages = {msg(QStringLiteral("yesterday's"), minutesAgo(60 * 30)),
                                msg(QStringLiteral("first today"), minutesAgo(2)),
                                msg(QStringLiteral("second today"), minutesAgo(1), true)};
  list.setMessages(messages);
  list.scrollToEnd();
  runFor(20);
  QAccessibleInterface *node = QAccessible::queryAccessibleInterface(&list);
  ASSERT_NE(node, nullptr);
  auto names = [&] {
    QStringList out;
    for (int i = 0; i < node->childCount(); ++i)
      out << node->child(i)->text(QAccessible::Name);
    return out;
  };
  const MessageListModel *model = list.messageModel();
  QStringList expected;
  for (int row = 0; row < model->rowCount(); ++row)
    expected << (model->at(row).kind == MessageRow::Kind::day ? model->at(row).day.toUpper()
                                                              : messages.at(model->at(row).message).text);
  ASSERT_EQ(model->rowCount(), 5) << "two days, each with its separator";
  EXPECT_EQ(names(), expected);
  QAccessibleInterface *last = node->child(node->childCount() - 1);
  EXPECT_EQ(last->parent(), node);
  const QRect bubble = list.bubbleRect(2);
  EXPECT_TRUE(last->rect().contains(list.viewport()->mapToGlobal(bubble.center())));

  list.appendMessages({msg(QStringLiteral("third today"), minutesAgo(0))});
  runFor(20);
  ASSERT_EQ(node->childCount(), 6);
  EXPECT_EQ(node->child(5)->text(QAccessible::Name), "third today");
}

// Rows that grow after they were shown (a preview card with its image): a list at its end stays
// at its end, one the reader scrolled up keeps the row at its top where it was.
TEST(MessageList, AListAtItsEndStaysThereAsRowsGrowAndAScrolledOneStaysPut) {
  struct Case {
    const char *name;
    bool scrolledUp;
    int message; // whose card loads, counted from the end
  };
  const Case cases[] = {{"the newest message's card", false, 1},
                        {"a card just above the newest", false, 2},
                        {"a card below the reader", true, 1},
                        {"a card at the reader's place", true, 12},
                        {"a card above the reader", true, 22}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MessageListView list;
    list.resize(500, 400);
    list.show();
    QSet<int> withCard;
    list.messageModel()->setPreviewSource([&withCard](int message) -> std::optional<BubblePreview> {
      if (!withCard.contains(message))
        return std::nullopt;
      BubblePreview card;
      card.preview = LinkPreview{QStringLiteral("A page"), QStringLiteral("What the page is about"),
                                 QStringLiteral("example.com"), std::nullopt};
      card.image = QImage(400, 240, QImage::Format_RGB32);
      card.image.fill(Qt::gray);
      return card;
    });
    list.setMessages(thread(200));
    runFor(20);
    QScrollBar *bar = list.verticalScrollBar();
    ASSERT_EQ(bar->value(), bar->maximum()) << "opened at the end";
    if (c.scrolledUp) {
      bar->setValue(bar->maximum() - 200);
      runFor(1);
    }
    const QModelIndex top = list.indexAt(QPoint(1, 0));
    const int topY = list.visualRect(top).top();
    const int card = 200 - c.message;
    withCard.insert(card);
    list.messageModel()->invalidateMessage(card);
    runFor(20);
    if (c.scrolledUp) {
      EXPECT_FALSE(list.followsEnd());
      EXPECT_EQ(list.indexAt(QPoint(1, 0)), top);
      EXPECT_EQ(list.visualRect(top).top(), topY);
    } else {
      EXPECT_EQ(bar->value(), bar->maximum());
      EXPECT_LE(list.bubbleRect(199).bottom(), list.viewport()->height());
      EXPECT_GT(list.bubbleRect(card).height(), 240) << "the card is in the row";
    }
  }
}

TEST(MessageList, TheTextOfABubbleIsSelectedByDragDoubleClickAndCopied) {
  MessageListView list;
  list.resize(600, 400);
  list.show();
  list.setMessages(
      {msg(QStringLiteral("first message"), minutesAgo(3)),
       msg(QStringLiteral("alpha beta gamma delta"), minutesAgo(2), true),
       msg(QStringLiteral("another one ") + QStringLiteral("that wraps round ").repeated(8), minutesAgo(1))});
  list.scrollToEnd();
  runFor(20);
  MessageTextSelection *sel = list.textSelection();
  const auto before = list.findChildren<QWidget *>().size();
  EXPECT_FALSE(sel->isVisible());

  // Press on the text and drag: the editor opens over that text and selects what was dragged.
  QWidget *vp = list.viewport();
  const QPoint from = textPoint(list, 1, 0.0) + QPoint(1, 0);
  const QPoint to = textPoint(list, 1, 0.45);
  QTest::mousePress(vp, Qt::LeftButton, {}, from);
  ASSERT_TRUE(sel->isVisible());
  EXPECT_EQ(sel->message(), 1);
  EXPECT_TRUE(sel->hasFocus());
  QMouseEvent move(QEvent::MouseMove, QPointF(to), vp->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(vp, &move);
  QTest::mouseRelease(vp, Qt::LeftButton, {}, to);
  const QString dragged = sel->textCursor().selectedText();
  EXPECT_TRUE(dragged.startsWith(QStringLiteral("alpha"))) << dragged.toStdString();
  EXPECT_LT(dragged.size(), 22);
  // Laid over the painted text: its first line starts where the bubble's does.
  const QRect box = list.bubbleRect(1);
  const MessageBubble bubble = list.messageModel()->bubble(list.messageModel()->rowOfMessage(1));
  EXPECT_NEAR(sel->geometry().left(), box.left() + bubble.textRect().left(), 1);
  EXPECT_LE(sel->geometry().bottom(), box.bottom());

  QTest::keyClick(sel, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), dragged);

  // A double click on a word selects the word.
  const QPoint word = textPoint(list, 1, 0.05);
  QTest::mouseDClick(sel->viewport(), Qt::LeftButton, {}, sel->viewport()->mapFrom(vp, word));
  EXPECT_EQ(sel->textCursor().selectedText(), "alpha");

  // Select all in a wrapped text, copied whole.
  QTest::mousePress(vp, Qt::LeftButton, {}, textPoint(list, 2, 0.1));
  QTest::mouseRelease(vp, Qt::LeftButton, {}, textPoint(list, 2, 0.1));
  EXPECT_EQ(sel->message(), 2) << "moved to the other bubble";
  QTest::keyClick(sel, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(sel, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), list.messages()[2].text);
  EXPECT_EQ(list.findChildren<QWidget *>().size(), before) << "one editor, moved, not a new one";

  // The list scrolls: the editor moves with its bubble.
  list.resize(600, 120);
  runFor(20);
  list.verticalScrollBar()->setValue(list.verticalScrollBar()->value() - 30);
  runFor(5);
  const QRect moved = list.bubbleRect(2);
  const MessageBubble b2 = list.messageModel()->bubble(list.messageModel()->rowOfMessage(2));
  EXPECT_NEAR(sel->geometry().top(), moved.top() + b2.textRect().top(), 3);

  // A press outside any bubble ends it; so does a change of the list's messages.
  QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(vp->width() / 2, 2));
  EXPECT_FALSE(sel->isVisible());
  QTest::mousePress(vp, Qt::LeftButton, {}, textPoint(list, 2, 0.1));
  ASSERT_TRUE(sel->isVisible());
  list.setMessages({msg(QStringLiteral("other"), minutesAgo(1))});
  EXPECT_FALSE(sel->isVisible());
}

TEST(MessageList, TheContextMenuOfABubbleTextOffersCopy) {
  MessageListView list;
  list.resize(600, 300);
  list.show();
  list.setMessages({msg(QStringLiteral("copy me please"), minutesAgo(1))});
  list.scrollToEnd();
  // A window activated after the click would take the focus from the selection and close it.
  list.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&list));
  // The menu is read and closed once it is up and holds the focus: closed before the window
  // system has activated it, its late activation would take the focus from the selection.
  QStringList actions;
  bool read = false;
  QTimer reader;
  reader.setInterval(5);
  QObject::connect(&reader, &QTimer::timeout, [&] {
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    if (!menu || !menu->isVisible() || QGuiApplication::focusWindow() != menu->windowHandle())
      return;
    reader.stop();
    for (QAction *a : menu->actions())
      if (!a->isSeparator())
        actions.append(a->text().remove(QLatin1Char('&')).section(QLatin1Char('\t'), 0, 0));
    if (QAction *copyAll = menu->findChild<QAction *>(QStringLiteral("copyMessageText")))
      copyAll->trigger();
    menu->close();
    read = true;
  });
  QGuiApplication::clipboard()->clear();
  reader.start();
  const QPoint at = textPoint(list, 0, 0.3);
  QContextMenuEvent e(QContextMenuEvent::Mouse, at, list.viewport()->mapToGlobal(at));
  QApplication::sendEvent(list.viewport(), &e);
  ASSERT_TRUE(runUntil([&] { return read; }, 10000)) << "no menu opened";
  EXPECT_TRUE(list.textSelection()->isVisible());
  EXPECT_TRUE(actions.contains(QStringLiteral("Copy"))) << actions.join(',').toStdString();
  EXPECT_TRUE(actions.contains(QStringLiteral("Select All"))) << actions.join(',').toStdString();
  EXPECT_EQ(actions.value(0), QStringLiteral("Copy text")) << "the whole message, first";
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("copy me please"));
}

namespace {

// Plays the desktop's URL handler.
class UrlCatcher : public QObject {
  Q_OBJECT
public:
  QList<QUrl> opened;
public slots:
  void open(const QUrl &url) { opened.append(url); }
};

} // namespace

// An address in a message is drawn as a link in the palette's link colour, in either palette,
// and opens through the desktop's URL handler on a click only: not on a drag across it, not on
// a click beside it.
TEST(MessageList, AddressesAreLinksThatOpenOnAClick) {
  const QString url = QStringLiteral("https://example.org/page");
  const QString text = QStringLiteral("plain words first, then ") + url + QStringLiteral(". done");
  for (const TmPalette *palette : {&TmPalette::light(), &TmPalette::dark()}) {
    SCOPED_TRACE(palette == &TmPalette::light() ? "light" : "dark");
    TmColors::setActive(*palette);
    MessageListView list;
    list.resize(700, 300);
    list.show();
    list.setMessages({msg(text, minutesAgo(1))});
    list.scrollToEnd();
    runUntil([&] { return list.bubbleRect(0).isValid(); });
    const MessageBubble bubble = list.messageModel()->bubble(list.messageModel()->rowOfMessage(0));
    ASSERT_EQ(bubble.links().size(), 1);
    EXPECT_EQ(bubble.links().first().start, text.indexOf(url));
    EXPECT_EQ(bubble.links().first().length, url.size());

    // Pixels of the link colour lie over the address, none over the plain words before it.
    const QImage shot = list.viewport()->grab().toImage();
    const QRect box = list.bubbleRect(0);
    const QRectF textRect = bubble.textRect().translated(box.topLeft());
    const QColor link = TmColors::link();
    auto near = [&](const QColor &c) {
      return std::abs(c.red() - link.red()) + std::abs(c.green() - link.green()) +
                 std::abs(c.blue() - link.blue()) <
             40;
    };
    const QFontMetricsF fm(MessageBubble::textFont(1.0, false));
    const double urlLeft = textRect.left() + fm.horizontalAdvance(text.left(text.indexOf(url)));
    const double urlRight = urlLeft + fm.horizontalAdvance(url);
    int onLink = 0, beforeLink = 0;
    for (int y = int(textRect.top()); y < int(textRect.bottom()); ++y)
      for (int x = int(textRect.left()); x < int(textRect.right()); ++x) {
        if (!near(shot.pixelColor(x, y)))
          continue;
        if (x >= urlLeft + 2 && x <= urlRight - 2)
          ++onLink;
        else if (x < urlLeft - 2)
          ++beforeLink;
      }
    EXPECT_GT(onLink, 20);
    EXPECT_EQ(beforeLink, 0);

    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });
    QWidget *vp = list.viewport();
    const int y = int(textRect.top() + bubble.lineHeight() / 2);
    const QPoint onUrl(int((urlLeft + urlRight) / 2), y);
    // A drag that starts on it selects; a click beside it opens nothing.
    QTest::mousePress(vp, Qt::LeftButton, {}, onUrl);
    QTest::mouseMove(vp, onUrl + QPoint(60, 0));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, onUrl + QPoint(60, 0));
    QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(int(textRect.left()) + 10, y));
    EXPECT_TRUE(catcher.opened.isEmpty());
    QTest::mouseClick(vp, Qt::LeftButton, {}, onUrl);
    EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl(url)});
  }
  TmColors::setActive(TmPalette::dark());
}

#include "MessageListViewTest.moc"
