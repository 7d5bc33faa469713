/*
 * Declares a set of small Qt widgets and helpers: icons, banners, form columns, rail buttons,
 * headers, a search field and a details dialog. Content and callbacks go in through the
 * constructors, and several classes add setters for what may change later. Classes that draw
 * themselves override paintEvent and keep what they draw from in fields, while others hold
 * pointers to labels or editors. showErrorSnack is also declared in ErrorSnack.h, so change both
 * signatures together, or the differing one declares an overload.
 */
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QMargins>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

// Forward declarations are enough for pointers; a source file that calls into one of these classes
// must include its header.
class QLineEdit;
class QToolButton;
class QVariantAnimation;
class QTimer;
class QVBoxLayout;
class QHBoxLayout;

namespace tallowmark {

// Icons drawn with the painter, so the frame needs no icon theme on the machine.
enum class IconKind {
  // Has the value 0, so a value-initialised IconKind means no icon.
  none,
  checkCircle,
  error,
  infoOutline,
  lockOutline,
  chatBubbleOutline,
  search,
  close,
  copy,
  warning,
  person,
  settings,
  home,
  key,
  people,
  history,
};

void paintIcon(QPainter &p, IconKind kind, const QRectF &box, const QColor &color);
QIcon makeIcon(IconKind kind, const QColor &color, int size = 24);

// An icon at a fixed size; its colour comes from a function read at every theme rebuild.
class IconView : public QWidget {
  Q_OBJECT
public:
  IconView(IconKind kind, double size, std::function<QColor()> color, QWidget *parent = nullptr);
  IconKind kind() const { return m_kind; }
  // Calls the source anew each time, so the result follows the theme. The function must have a
  // target, since calling an empty std::function throws.
  QColor color() const { return m_color(); }
  void setKind(IconKind kind);
  void setColorSource(std::function<QColor()> color);

protected:
  void paintEvent(QPaintEvent *) override;

private:
  IconKind m_kind;
  std::function<QColor()> m_color;
};

enum class ResultKind { success, error, info };

class ResultBanner : public QWidget {
  Q_OBJECT
public:
  ResultBanner(ResultKind kind, const QString &message, std::optional<QString> title = std::nullopt,
               QWidget *parent = nullptr);
  // Leaving out the title passes nullopt, which differs from passing an empty string.
  void set(ResultKind kind, const QString &message, std::optional<QString> title = std::nullopt);
  ResultKind kind() const { return m_kind; }
  QString message() const;
  std::optional<QString> title() const { return m_titleText; }
  QColor kindColor() const;
  // The height of its text at the width it has, so a form does not stretch it.
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent *) override;

private:
  void restyle();
  ResultKind m_kind;
  // The title is kept here as given, nullopt included; the message has no such string field, only
  // its label.
  std::optional<QString> m_titleText;
  IconView *m_icon;
  QLabel *m_title;
  QLabel *m_message;
};

class EmptyState : public QWidget {
  Q_OBJECT
public:
  EmptyState(IconKind icon, const QString &title, const QString &message,
             QMargins padding = QMargins(24, 24, 24, 24), double iconSize = 48, QWidget *action = nullptr,
             QWidget *parent = nullptr);
  // The action is optional and defaults to nullptr, so check the result before using it.
  QWidget *action() const { return m_action; }

private:
  QWidget *m_action;
};

// A scrolling column of form rows at most 520 wide, at the top centre.
class FormColumn : public QScrollArea {
  Q_OBJECT
public:
  explicit FormColumn(const QList<QWidget *> &children = {}, QMargins padding = QMargins(24, 24, 24, 24),
                      QWidget *parent = nullptr);
  void addWidget(QWidget *w);
  void addLayout(QLayout *l);
  // The inner widget that holds the rows, as opposed to the scroll area around it.
  QWidget *column() const { return m_column; }

private:
  QWidget *m_column;
  QVBoxLayout *m_layout;
};

class SectionLabel : public QLabel {
  Q_OBJECT
public:
  // QMargins runs left, top, right, bottom, so the default puts 12 above the text and 6 below,
  // tying the label to what follows it.
  explicit SectionLabel(const QString &text, QMargins padding = QMargins(0, 12, 0, 6),
                        QWidget *parent = nullptr);
};

class StatusDot : public QWidget {
  Q_OBJECT
public:
  StatusDot(QColor color, double size = 10, std::optional<QColor> ring = std::nullopt,
            QWidget *parent = nullptr);
  void setColor(QColor color);
  // Returns a stored colour, not one read from a function as in IconView, so a new theme colour
  // has to be passed to setColor.
  QColor color() const { return m_color; }

protected:
  void paintEvent(QPaintEvent *) override;

private:
  QColor m_color;
  double m_size;
  std::optional<QColor> m_ring;
};

class StatCell : public QWidget {
  Q_OBJECT
public:
  StatCell(const QString &value, const QString &label, bool highlighted, QWidget *parent = nullptr);
  // The value is the one part with a setter; the label and the highlight are given at
  // construction.
  void setValue(const QString &value);

private:
  QLabel *m_value;
  QLabel *m_label;
  bool m_highlighted;
};

class RailButton : public QAbstractButton {
  Q_OBJECT
public:
  // onTap is not kept in a field, so this class offers no way to swap it later.
  RailButton(IconKind icon, const QString &label, bool selected, std::function<void()> onTap,
             int badgeCount = 0, QWidget *parent = nullptr);
  void setSelected(bool selected);
  // Reads the class's own flag, not QAbstractButton's checked state; the two are separate.
  bool isSelected() const { return m_selected; }
  void setBadgeCount(int count);
  // Zero and negative counts both mean no badge.
  bool badgeShown() const { return m_badge > 0; }
  QString label() const { return m_label; }
  // Fixed whatever the label or badge, so a long label does not widen the button.
  QSize sizeHint() const override { return {56, 52}; }
  // The fill now painted (animates between transparent and the surface colour).
  QColor currentFill() const;

protected:
  void paintEvent(QPaintEvent *) override;
  void enterEvent(QEnterEvent *) override;
  void leaveEvent(QEvent *) override;

private:
  IconKind m_icon;
  QString m_label;
  bool m_selected;
  int m_badge;
  double m_fill;
  QVariantAnimation *m_anim;
  QTimer *m_tip;
};

class PaneHeader : public QWidget {
  Q_OBJECT
public:
  PaneHeader(const QString &title, const QList<QWidget *> &actions = {}, bool centered = false,
             QWidget *parent = nullptr);
  void setTitle(const QString &title);
  QLabel *titleLabel() const { return m_title; }

protected:
  void paintEvent(QPaintEvent *) override;
  void resizeEvent(QResizeEvent *) override;

private:
  void elide();
  // The title is held apart from the label, whose text may therefore differ from it; do not rely
  // on titleLabel() for the whole title.
  QString m_full;
  QLabel *m_title;
};

class CenterHint : public QScrollArea {
  Q_OBJECT
public:
  CenterHint(IconKind icon, const QString &title, const QString &subtitle, QWidget *action = nullptr,
             QWidget *parent = nullptr);
};

class ListSearchField : public QWidget {
  Q_OBJECT
public:
  ListSearchField(std::function<void(const QString &)> onChange, const QString &hint,
                  QWidget *parent = nullptr);
  // The owner focuses the field (for its keyboard shortcut) through this.
  QLineEdit *editor() const { return m_edit; }
  QString text() const;
  void clear();
  bool clearShown() const;

protected:
  // Sees events of the objects this filter is installed on; returning true stops an event from
  // reaching its target.
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  std::function<void(const QString &)> m_onChange;
  QLineEdit *m_edit;
  QToolButton *m_clear;
  bool m_clearing = false;
};

// The danger-coloured message bar on the context's nearest message-bar host; nothing without one.
void showErrorSnack(QWidget *context, const QString &message);

// An aggregate whose last member has a default, so {label, value} is enough for a row that is not
// mono.
struct DetailRow {
  QString label;
  QString value;
  bool mono = false;
};
// Await the task to learn when it is done. A coroutine keeps reference parameters as references,
// so title and rows must stay alive until then.
QCoro::Task<void> showDetailsDialog(QWidget *context, const QString &title, const QList<DetailRow> &rows);

} // namespace tallowmark
