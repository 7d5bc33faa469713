// The page of one settings section. It follows the settings and builds its page again after
// every change, so the page always shows the stored values.
#pragma once

#include "SettingsSection.h"

#include <QWidget>

class QVBoxLayout;

namespace tallowmark {

class SettingsDetail : public QWidget {
  Q_OBJECT
public:
  explicit SettingsDetail(SettingsSection section, QWidget *parent = nullptr);

  SettingsSection section() const { return m_section; }
  void setSection(SettingsSection section);
  QWidget *page() const { return m_page; }
  // Builds the page again now (a change schedules this for the next turn of the event loop).
  void rebuild();

private:
  void scheduleRebuild();

  SettingsSection m_section;
  QWidget *m_page = nullptr;
  QVBoxLayout *m_layout;
  bool m_pending = false;
};

} // namespace tallowmark
