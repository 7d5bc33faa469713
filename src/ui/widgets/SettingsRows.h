// The rows of settings-like pages, shared by every area: the page body, cards, captions and rows.
#pragma once

#include "ui/Icons.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <utility>

class QButtonGroup;
class QVBoxLayout;

namespace tallowmark {

// A vertically scrolling column at most 720 wide, centred at the top.
class SettingsPageBody : public QScrollArea {
  Q_OBJECT
public:
  explicit SettingsPageBody(QWidget *parent = nullptr);
  void add(QWidget *w);
  void addStretch();
  QWidget *column() const { return m_column; }

private:
  QWidget *m_column;
  QVBoxLayout *m_layout;
};

// Rows on the surface colour with rounded corners; dividers between them.
class SettingsCard : public QWidget {
  Q_OBJECT
public:
  explicit SettingsCard(const QList<QWidget *> &rows, QWidget *parent = nullptr);

protected:
  void paintEvent(QPaintEvent *) override;
};

// 13-point secondary text under a card.
class SettingsCaption : public QLabel {
  Q_OBJECT
public:
  explicit SettingsCaption(const QString &text, QWidget *parent = nullptr);
};

// A switch whose thumb is brand blue when on.
class ToggleSwitch : public QAbstractButton {
  Q_OBJECT
public:
  explicit ToggleSwitch(QWidget *parent = nullptr);
  QSize sizeHint() const override { return {40, 22}; }

protected:
  void paintEvent(QPaintEvent *) override;
};

class SwitchRow : public QWidget {
  Q_OBJECT
public:
  SwitchRow(const QString &name, IconKind icon, const QString &title, const QString &subtitle, bool value,
            std::function<void(bool)> onChanged, QWidget *parent = nullptr);
  ToggleSwitch *toggle() const { return m_switch; }

protected:
  void mouseReleaseEvent(QMouseEvent *e) override;

private:
  ToggleSwitch *m_switch;
};

class NavRow : public QAbstractButton {
  Q_OBJECT
public:
  NavRow(const QString &name, IconKind icon, const QString &title, std::function<void()> onTap,
         bool destructive = false, QWidget *parent = nullptr);
  QSize sizeHint() const override;
  bool destructive() const { return m_destructive; }

protected:
  void paintEvent(QPaintEvent *) override;

private:
  IconKind m_icon;
  bool m_destructive;
};

class InfoRow : public QWidget {
  Q_OBJECT
public:
  InfoRow(const QString &name, IconKind icon, const QString &title, const QString &value,
          QWidget *parent = nullptr);
};

class EditRow : public QAbstractButton {
  Q_OBJECT
public:
  EditRow(const QString &name, IconKind icon, const QString &text, bool placeholder, bool monospace,
          std::function<void()> onTap, QWidget *parent = nullptr);
  QString shownText() const;

private:
  QLabel *m_text;

protected:
  void paintEvent(QPaintEvent *) override;
};

// One segment per choice, in order; the segment of the current value is selected (none when the
// value is not among them).
class ChoiceRow : public QWidget {
  Q_OBJECT
public:
  ChoiceRow(const QString &name, const QVariant &current, const QList<std::pair<QVariant, QString>> &choices,
            std::function<void(QVariant)> onChosen, QWidget *parent = nullptr);
  QAbstractButton *segment(int i) const;
  int selectedIndex() const;

private:
  QButtonGroup *m_group;
};

// A row separator inside a card.
QWidget *settingsDivider();

// The rows with a divider between each two.
QList<QWidget *> withDividers(const QList<QWidget *> &rows);

} // namespace tallowmark
