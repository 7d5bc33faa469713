#pragma once

#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QTimer;

namespace tallowmark {

// The transient message bar of one page or dialog: a bar over the bottom edge of its owner,
// gone after 4 s. showErrorSnack and the confirmations of the screens find the nearest one.
class MessageBarHost : public QWidget {
  Q_OBJECT
public:
  static constexpr int kDefaultDurationMs = 4000;

  explicit MessageBarHost(QWidget *owner);
  // The host of the context or of its nearest ancestor that has one; null when there is none.
  static MessageBarHost *of(QWidget *context);
  // The bar of a whole screen, such as a navigator's top: its own, else the shown one nearest
  // to it inside (the main window's sits under the lock and update layers); null when none.
  static MessageBarHost *onScreen(QWidget *screen);

  // Without a background the bar uses the inverse of the page colours; the danger colour of the
  // palette in force stays the danger colour of whichever palette is in force later.
  void showBar(const QString &text, std::optional<QColor> background = std::nullopt,
               int durationMs = kDefaultDurationMs);
  // A plain bar with one action ("Undo") beside the text for its time; taking the action hides
  // the bar and runs it. The next bar of any kind drops the action.
  void showBarWithAction(const QString &text, const QString &actionLabel, std::function<void()> action);
  void hideBar();
  // Shows the plain bar that `from` shows, for the time it has left, and hides it there; a bar
  // with an action stays where its action belongs.
  void takeOver(MessageBarHost &from);
  QPushButton *actionButton() const { return m_action; }
  bool isBarShown() const;
  QString barText() const;
  QColor barBackground() const;

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void paintEvent(QPaintEvent *) override;

private:
  void place();

  QLabel *m_label;
  QPushButton *m_action;
  std::function<void()> m_onAction;
  QTimer *m_timer;
  // The look the bar was asked for; its colours are read from the palette when painted.
  enum class Look { inverse, danger, fixed };
  void applyLook(Look look, QColor fixed = {});
  Look m_look = Look::inverse;
  QColor m_fixed;
};

// Shows text on the nearest message bar of the context; nothing happens without one.
void showMessageBar(QWidget *context, const QString &text, std::optional<QColor> background = std::nullopt);

} // namespace tallowmark
