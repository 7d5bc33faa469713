// The small pieces of the main window's frame: a bottom-bar tab, the drawer, and the icons,
// dividers and icon buttons both layouts use.
#pragma once

#include "shell/Section.h"
#include "ui/ErrorSnack.h"
#include "ui/Icons.h"
#include "ui/widgets/BusyIndicator.h"
#include "ui/widgets/CenterHint.h"
#include "ui/widgets/EmptyState.h"
#include "ui/widgets/FormColumn.h"
#include "ui/widgets/ListSearchField.h"
#include "ui/widgets/PaneHeader.h"
#include "ui/widgets/RailButton.h"
#include "ui/widgets/ResultBanner.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace tallowmark {

// A section's icon on the rail and the bottom bar, filled when selected where it has a filled form.
IconKind sectionIcon(Section s, bool selected = false);
// A one-pixel line between panes.
QWidget *paneDivider(Qt::Orientation o, QWidget *parent);
// A flat icon button with its tip as accessible name.
QToolButton *iconButton(const QString &objectName, IconKind icon, const QString &tip, QWidget *parent,
                        std::function<void()> action);


// One tab of the narrow layout's bottom bar: icon over label, with a dot while its count is
// above 0.
class TabBarButton : public QAbstractButton {
  Q_OBJECT
public:
  TabBarButton(IconKind icon, IconKind selectedIcon, const QString &label, QWidget *parent = nullptr);
  void setSelected(bool selected);
  bool isSelected() const { return m_selected; }
  void setBadgeCount(int count);
  bool badgeShown() const { return m_badge > 0; }
  QSize sizeHint() const override { return {90, 64}; }

protected:
  void paintEvent(QPaintEvent *) override;

private:
  IconKind m_icon;
  IconKind m_selectedIcon;
  bool m_selected = false;
  int m_badge = 0;
};

// The panel over the left edge with the identity entries and Settings. Every entry first
// closes the drawer, then runs its action.
class ShellDrawer : public QWidget {
  Q_OBJECT
public:
  static constexpr int kWidth = 304;

  explicit ShellDrawer(QWidget *parent);
  void setNickname(const QString &nickname);
  // The two section entries show only in the narrow layout.
  void setNarrow(bool narrow);
  void addEntry(const QString &objectName, IconKind icon, const QString &title, const QString &subtitle,
                std::function<void()> action, bool narrowOnly = false);
  void addDivider();
  void addGap(int height);
  void open();
  void close();
  bool isOpen() const { return isVisible(); }

protected:
  void mousePressEvent(QMouseEvent *e) override;
  void keyPressEvent(QKeyEvent *e) override;
  bool eventFilter(QObject *watched, QEvent *event) override;
  // While open, Tab and the arrows go round the entries only.
  bool focusNextPrevChild(bool next) override;

private:
  void place();
  QList<QWidget *> shownEntries() const;
  QWidget *m_panel;
  QList<QWidget *> m_entryButtons;
  QPointer<QWidget> m_returnFocus;
  QVBoxLayout *m_entries;
  QLabel *m_nickname;
  QList<QWidget *> m_narrowOnly;
};

} // namespace tallowmark
