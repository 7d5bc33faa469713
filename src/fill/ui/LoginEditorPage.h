// Adds a login, or edits or deletes one, in a vault store.
#pragma once

#include "fill/VaultEntry.h"

#include "ui/Page.h"

#include <optional>

#include <qcoro/qcorotask.h>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QToolButton;

namespace tallowmark {

class ResultBanner;

namespace fill {
class VaultStore;
}

class LoginEditorPage : public Page {
  Q_OBJECT
public:
  // With no entry the page adds a login, as PasswordsView::addLogin asks for; PasswordsView::edit
  // hands over the row's entry instead. The store comes in by reference, so it has to outlive the
  // page.
  LoginEditorPage(fill::VaultStore &store, std::optional<fill::VaultEntry> entry, QWidget *parent = nullptr);

  bool isNew() const { return !m_entry; }
  bool revealed() const { return m_revealed; }
  int generatorLength() const { return m_length; }
  fill::MatchMode match() const { return m_match; }
  std::optional<QString> error() const { return m_error; }

  QCoro::Task<void> toggleReveal();
  QCoro::Task<void> copyPassword();
  void generate();
  QCoro::Task<void> save();
  QCoro::Task<void> deleteLogin();

private:
  void setError(std::optional<QString> error);
  void setSaving(bool saving);
  void showRevealed();

  fill::VaultStore &m_store;
  // Its presence alone tells editing from adding: isNew() is true exactly while this is empty.
  std::optional<fill::VaultEntry> m_entry;
  QLineEdit *m_site;
  QLineEdit *m_user;
  QLineEdit *m_pass;
  QPlainTextEdit *m_notes;
  QComboBox *m_matchBox;
  QToolButton *m_reveal;
  QToolButton *m_copy;
  QSlider *m_slider;
  QLabel *m_lengthLabel;
  ResultBanner *m_errorBanner;
  QPushButton *m_save;
  // Starts as null, unlike the other widget pointers here, which have no value until the
  // constructor gives them one. Test it before use.
  QPushButton *m_delete = nullptr;
  fill::MatchMode m_match = fill::MatchMode::etld1;
  bool m_revealed;
  int m_length = 20;
  std::optional<QString> m_error;
  bool m_saving = false;
};

} // namespace tallowmark
