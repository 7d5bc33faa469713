#pragma once

#include <QVariant>
#include <QWidget>

class QLabel;
class QHBoxLayout;

namespace tallowmark {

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

} // namespace tallowmark
