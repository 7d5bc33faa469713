#pragma once

#include <QWidget>

namespace tallowmark {

// The main window content. Its sections, rail and panes come with the main window; until then
// it is the frame's empty page.
class MainShell : public QWidget {
  Q_OBJECT
public:
  explicit MainShell(QWidget *parent = nullptr);
};

} // namespace tallowmark
