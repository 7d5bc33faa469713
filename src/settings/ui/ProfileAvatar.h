// The user's photo in a circle, or the initials circle when there is none (or it cannot be shown).
#pragma once

#include <QImage>
#include <QWidget>

namespace tallowmark {

class ProfileAvatar : public QWidget {
  Q_OBJECT
public:
  ProfileAvatar(QString initials, int radius, QWidget *parent = nullptr);

  bool showsPhoto() const { return !m_photo.isNull(); }
  QString initials() const { return m_initials; }
  // The circle's colour: the accent of the active identity, brand blue without one.
  static QColor circleColor();

protected:
  void paintEvent(QPaintEvent *) override;

private:
  QString m_initials;
  int m_radius;
  QImage m_photo;
};

} // namespace tallowmark
