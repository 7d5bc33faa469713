#pragma once

#include "ui/Icons.h"

#include <QColor>
#include <QLabel>
#include <QWidget>
#include <optional>

namespace tallowmark {

enum class ResultKind { success, error, info };

class ResultBanner : public QWidget {
  Q_OBJECT
public:
  ResultBanner(ResultKind kind, const QString &message, std::optional<QString> title = std::nullopt,
               QWidget *parent = nullptr);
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
  std::optional<QString> m_titleText;
  IconView *m_icon;
  QLabel *m_title;
  QLabel *m_message;
};

} // namespace tallowmark
