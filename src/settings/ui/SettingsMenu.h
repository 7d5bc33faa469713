// The list of settings pages, headed by the profile card. The main window places it in its list
// pane (with the selected section) or, in the narrow layout, on a page of its own (none selected).
#pragma once

#include "SettingsSection.h"

#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace tallowmark {

class SettingsMenu : public QWidget {
  Q_OBJECT
public:
  SettingsMenu(std::optional<SettingsSection> selected, std::function<void(SettingsSection)> onSelect,
               QWidget *parent = nullptr);

  std::optional<SettingsSection> selected() const { return m_selected; }
  void setSelected(std::optional<SettingsSection> section);

private:
  void rebuild();

  std::optional<SettingsSection> m_selected;
  std::function<void(SettingsSection)> m_onSelect;
  QWidget *m_body = nullptr;
  QVBoxLayout *m_layout;
};

} // namespace tallowmark
