/*
 * Declares a checkable-looking rail button whose icon, label, selection and badge count are plain
 * members read back through inline getters. Selection is its own flag, m_selected, separate from
 * the checked state that QAbstractButton keeps.
 */
#pragma once

#include "ui/Icons.h"

#include <QAbstractButton>
#include <QColor>
#include <QWidget>
#include <functional>

class QVariantAnimation;
class QTimer;

namespace tallowmark {

class RailButton : public QAbstractButton {
  Q_OBJECT
public:
  RailButton(IconKind icon, const QString &label, bool selected, std::function<void()> onTap,
             int badgeCount = 0, QWidget *parent = nullptr);
  void setSelected(bool selected);
  void setIcon(IconKind icon);
  IconKind icon() const { return m_icon; }
  bool isSelected() const { return m_selected; }
  void setBadgeCount(int count);
  // Zero and negative counts both mean no badge: 0 gives false and 1 gives true, while
  // badgeCount() still returns the stored number.
  bool badgeShown() const { return m_badge > 0; }
  int badgeCount() const { return m_badge; }
  QString label() const { return m_label; }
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

} // namespace tallowmark
