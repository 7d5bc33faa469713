// The bar over a conversation, 60 high: an optional back arrow, the title area (avatar, title
// with the verified mark, subtitle) that may react to a tap, then the trailing elements.
#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace tallowmark {

class Avatar;

class ChatHeader : public QWidget {
  Q_OBJECT
public:
  static constexpr int kHeight = 60;
  using Action = std::function<void()>;

  ChatHeader(const QString &initials, const QColor &avatarColor, const QString &title, QWidget *subtitle,
             bool verified, Action back, Action tap, const QList<QWidget *> &trailing,
             QWidget *parent = nullptr);

  // Redrawing with new inputs keeps the bar in place.
  void setContact(const QString &initials, const QColor &avatarColor, const QString &title, bool verified);
  // Replaces the subtitle element (the header takes it).
  void setSubtitle(QWidget *subtitle);
  QString title() const;
  bool verified() const;
  QWidget *subtitle() const { return m_subtitle; }

protected:
  void paintEvent(QPaintEvent *) override;
  bool eventFilter(QObject *watched, QEvent *event) override;
  void resizeEvent(QResizeEvent *) override;

private:
  void elide();

  Avatar *m_avatar;
  QLabel *m_title;
  QString m_fullTitle;
  QWidget *m_verified;
  QWidget *m_titleArea;
  QVBoxLayout *m_column;
  QWidget *m_subtitle = nullptr;
  Action m_tap;
};

} // namespace tallowmark
