#pragma once

#include "ui/Completion.h"

#include <QDialog>
#include <QList>
#include <QVariant>
#include <QWidget>
#include <memory>
#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;
class QHBoxLayout;
class QVBoxLayout;

namespace tallowmark {

class DialogBody;

// A modal dialog on the surface colour: a heading, a content area and a row of actions.
class Dialog : public QDialog {
  Q_OBJECT
public:
  enum class ActionRole { normal, primary, destructive };

  // Every dialog is as wide as its content asks between these, so dialogs of a few words and
  // dialogs of a paragraph look alike; a narrower screen narrows both.
  static constexpr int kMinWidth = 420;
  static constexpr int kMaxWidth = 608;

  explicit Dialog(const QString &title, QWidget *parent = nullptr);
  ~Dialog() override;

  // Scrolls when the dialog would be taller than its screen; the heading, footer() and the
  // actions stay in view.
  QVBoxLayout *content() const { return m_content; }
  // Under the content, outside its scrolling: controls that must stay reachable.
  QVBoxLayout *footer() const { return m_footer; }
  // A destructive action (or one styled as danger) is never the default or first-focused
  // button: a dialog that holds one opens on its first safe action.
  QPushButton *addAction(const QString &label, const QVariant &result, ActionRole role = ActionRole::normal);
  // The action buttons, in their order in the row.
  QList<QPushButton *> actions() const;
  // While false, Escape and the window's close button do nothing (a busy form).
  void setDismissible(bool dismissible) { m_dismissible = dismissible; }
  bool isDismissible() const { return m_dismissible; }
  void finish(const QVariant &result);
  QString titleText() const { return m_titleText; }
  // For a dialog that follows a changing state.
  void setTitleText(const QString &title);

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
  void showEvent(QShowEvent *e) override;
  void hideEvent(QHideEvent *e) override;
  void keyPressEvent(QKeyEvent *e) override;
  void paintEvent(QPaintEvent *) override;
  bool event(QEvent *e) override;
  // Grows the dialog to what its wrapped texts need at its width (a window does not follow its
  // content by itself), up to the screen's height.
  virtual void growToContent();
  // How the dialog is made modal over the context (window-modal by default).
  virtual void prepareOpen(QWidget *context);
  // The tallest the dialog may be: the available height of its screen.
  int screenHeightCap() const;
  // The widest: the available width of its screen.
  int screenWidthCap() const;
  // Content that scrolls on its own can leave the dialog's scrolling out.
  void setContentScrolls(bool scrolls);
  // The least width, whatever the content asks: the common minimum, or none for a sheet.
  void setWidthFloor(int floor) {
    m_widthFloor = floor;
    keepMinimumWidth();
  }

  QVBoxLayout *m_outer;
  int m_widthFloor = kMinWidth;

private:
  void styleContentText();
  void keepMinimumWidth();
  QString m_titleText;
  QLabel *m_heading;
  QVBoxLayout *m_content;
  QVBoxLayout *m_footer;
  DialogBody *m_body;
  QHBoxLayout *m_actionRow;
  QPushButton *m_primary = nullptr;
  std::shared_ptr<Completion> m_completion = Completion::create();
  bool m_dismissible = true;
};

} // namespace tallowmark
