#pragma once

#include <QColor>
#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QStackedWidget>
#include <QVariant>
#include <QWidget>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;
class QTimer;
class QHBoxLayout;
class QVBoxLayout;

namespace tallowmark {

// One result that a page, dialog or sheet hands back to the coroutine that opened it. It is
// completed exactly once: by the screen's own action, or with an empty value when the screen goes.
// Held by shared pointer by both the screen and the waiting coroutine; completion is delivered
// through the event loop, so the waiter never resumes inside the screen's own teardown.
class Completion : public QObject {
  Q_OBJECT
public:
  static std::shared_ptr<Completion> create() { return std::make_shared<Completion>(); }
  // Later calls are ignored.
  void complete(const QVariant &result);
  bool isDone() const { return m_done; }
  QVariant result() const { return m_result; }
  // Keep a shared pointer to this object in the waiting frame.
  QCoro::Task<QVariant> wait();

signals:
  void completed(const QVariant &result);

private:
  bool m_done = false;
  bool m_delivered = false;
  QVariant m_result;
};

// The transient message bar of one page or dialog: a bar over the bottom edge of its owner,
// gone after 4 s. showErrorSnack and the confirmations of the screens find the nearest one.
class MessageBarHost : public QWidget {
  Q_OBJECT
public:
  static constexpr int kDefaultDurationMs = 4000;

  explicit MessageBarHost(QWidget *owner);
  // The host of the context or of its nearest ancestor that has one; null when there is none.
  static MessageBarHost *of(QWidget *context);

  // Without a background the bar uses the inverse of the page colours.
  void showBar(const QString &text, std::optional<QColor> background = std::nullopt,
               int durationMs = kDefaultDurationMs);
  void hideBar();
  bool isBarShown() const;
  QString barText() const;
  QColor barBackground() const { return m_background; }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void paintEvent(QPaintEvent *) override;

private:
  void place();

  QLabel *m_label;
  QTimer *m_timer;
  QColor m_background;
  bool m_inverse = true;
};

// Shows text on the nearest message bar of the context; nothing happens without one.
void showMessageBar(QWidget *context, const QString &text, std::optional<QColor> background = std::nullopt);

// The page stack of a window. push() resolves with the value the page was popped with, or an
// empty value when the page was left (back, Escape, or removed with the stack).
class Navigator : public QStackedWidget {
  Q_OBJECT
public:
  explicit Navigator(QWidget *root, QWidget *parent = nullptr);
  ~Navigator() override;

  static Navigator *of(QWidget *context);

  QCoro::Task<QVariant> push(QWidget *page);
  // Pops the top page unless it is the root.
  void pop(const QVariant &result = {});
  // Pops the given page and everything above it.
  void popPage(QWidget *page, const QVariant &result = {});
  void popToRoot();
  int depth() const { return count(); }
  QWidget *top() const { return currentWidget(); }
  QWidget *root() const { return widget(0); }

signals:
  void stackChanged();

private:
  void removeTop(const QVariant &result);
  QHash<QWidget *, std::shared_ptr<Completion>> m_routes;
};

// The global key of the application's navigator: set by the frame, read by whoever opens
// dialogs over the main window.
class NavigatorKey {
public:
  Navigator *navigator() const { return m_navigator; }
  void attach(Navigator *n) { m_navigator = n; }

private:
  QPointer<Navigator> m_navigator;
};
NavigatorKey &navigatorKey();

// A standard page: a bar with a back control, the title and actions over a body, with its own
// message bar.
class Page : public QWidget {
  Q_OBJECT
public:
  Page(const QString &title, QWidget *body, QWidget *parent = nullptr);
  void addAction(QWidget *action);
  QWidget *body() const { return m_body; }
  void setTitle(const QString &title);
  // Leaves the page with a result (through its navigator).
  void finish(const QVariant &result = {});

protected:
  void keyPressEvent(QKeyEvent *e) override;

private:
  QLabel *m_title;
  QHBoxLayout *m_actions;
  QWidget *m_body;
};

// A modal dialog on the surface colour: a heading, a content area and a row of actions.
class Dialog : public QDialog {
  Q_OBJECT
public:
  enum class ActionRole { normal, primary, destructive };

  explicit Dialog(const QString &title, QWidget *parent = nullptr);
  ~Dialog() override;

  QVBoxLayout *content() const { return m_content; }
  QPushButton *addAction(const QString &label, const QVariant &result, ActionRole role = ActionRole::normal);
  // While false, Escape and the window's close button do nothing (a busy form).
  void setDismissible(bool dismissible) { m_dismissible = dismissible; }
  bool isDismissible() const { return m_dismissible; }
  void finish(const QVariant &result);
  QString titleText() const { return m_titleText; }

  // Opens window-modal over the context's window and resolves with the result; an empty value
  // when dismissed. The dialog deletes itself afterwards.
  QCoro::Task<QVariant> open(QWidget *context);

  // Test hook: the next dialog opened is answered with this value right after it is shown.
  static void queueNextAnswerForTesting(const QVariant &answer);
  static void clearAnswersForTesting();
  // The title of the last dialog opened (for tests that check which dialog came up).
  static QString lastTitleForTesting();

protected:
  void reject() override;
  void closeEvent(QCloseEvent *e) override;
  void paintEvent(QPaintEvent *) override;

  QVBoxLayout *m_outer;

private:
  QString m_titleText;
  QLabel *m_heading;
  QVBoxLayout *m_content;
  QHBoxLayout *m_actionRow;
  std::shared_ptr<Completion> m_completion = Completion::create();
  bool m_dismissible = true;
};

// A modal sheet: like a dialog, at most maxWidth wide, with a drag handle on top.
class Sheet : public Dialog {
  Q_OBJECT
public:
  Sheet(const QString &title, int maxWidth, QWidget *parent = nullptr);
};

} // namespace tallowmark
