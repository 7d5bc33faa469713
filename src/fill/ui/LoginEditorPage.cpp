/*
 * Edits one login, or creates one when the constructor gets no entry. m_entry stays as it was when
 * the page opened and is the baseline that save() compares with the store; the typed values live
 * in the fields, while match mode, length and reveal state live in members. Saving, deleting, and
 * showing or copying an existing login's password first ask for confirmation. The page can close
 * during such a wait, so the coroutines hold a QPointer to it and test that before touching it
 * again. Success finishes the page with true; a store error leaves it open with a banner.
 */
#include "fill/ui/LoginEditorPage.h"

#include "base/ErrorText.h"
#include "fill/ui/CopySecret.h"

#include "fill/PasswordGenerator.h"
#include "fill/VaultStore.h"

#include "lock/ConfirmActionAuth.h"
#include "ui/Dialog.h"
#include "ui/Icons.h"
#include "ui/Style.h"
#include "ui/widgets/DropDown.h"
#include "ui/widgets/FormColumn.h"
#include "ui/widgets/ResultBanner.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

namespace tallowmark {

namespace {

const QString kChangedMeanwhile =
    QStringLiteral("This login was changed meanwhile. Close the editor and open it again.");

// The layout makes the new box the parent of caption and field, so the caller has just the box to
// place.
QWidget *labelled(const QString &label, QWidget *field) {
  auto *box = new QWidget;
  auto *col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(4);
  auto *caption = new QLabel(label);
  caption->setTextFormat(Qt::PlainText);
  setTextRole(caption, TextRole::caption, Tone::secondary);
  col->addWidget(caption);
  col->addWidget(field);
  return box;
}

QToolButton *iconButton(const char *name, IconKind icon, const QString &tip) {
  auto *b = new QToolButton;
  b->setObjectName(QString::fromLatin1(name));
  b->setIcon(glyphIcon(icon, Tone::secondary));
  b->setIconSize(QSize(20, 20));
  b->setToolTip(tip);
  // The button has no text, so the tip doubles as the name a screen reader announces.
  b->setAccessibleName(tip);
  b->setAutoRaise(true);
  return b;
}

// Rows appear in the drop-down in this order. The mode's integer travels as item data, so rows can
// be reordered without changing what a choice means.
const std::pair<fill::MatchMode, const char *> kModes[] = {
    {fill::MatchMode::etld1, "Same site"},
    {fill::MatchMode::origin, "Same origin"},
    {fill::MatchMode::exact, "Exact (top-level only)"},
};

} // namespace

// The base class is initialised first, so the title tests entry before it is moved into m_entry.
// m_revealed reads m_entry, so m_entry must be declared before it in the class. A new login starts
// with its password shown, an existing one with it hidden.
LoginEditorPage::LoginEditorPage(fill::VaultStore &store, std::optional<fill::VaultEntry> entry,
                                 QWidget *parent)
    : Page(entry ? QStringLiteral("Edit login") : QStringLiteral("Add login"), new FormColumn, parent),
      m_store(store), m_entry(std::move(entry)), m_revealed(!m_entry) {
  setObjectName(QStringLiteral("loginEditor"));
  // Holds because the page was given a FormColumn as its body above; a different body there would
  // break this cast.
  auto *form = static_cast<FormColumn *>(body());

  m_site = new QLineEdit;
  m_site->setObjectName(QStringLiteral("login-site"));
  m_site->setPlaceholderText(QStringLiteral("example.com"));
  m_site->setInputMethodHints(Qt::ImhUrlCharactersOnly);
  m_user = new QLineEdit;
  m_user->setObjectName(QStringLiteral("login-username"));
  m_pass = new QLineEdit;
  m_pass->setObjectName(QStringLiteral("login-password"));
  m_notes = new QPlainTextEdit;
  m_notes->setObjectName(QStringLiteral("loginNotes"));
  // Tab moves on to the next control instead of typing a tab character into the notes.
  m_notes->setTabChangesFocus(true);
  const int line = m_notes->fontMetrics().lineSpacing();
  // Room for two to five lines plus 12 px: with a line spacing of 16 px, 44 to 92 px.
  m_notes->setMinimumHeight(line * 2 + 12);
  m_notes->setMaximumHeight(line * 5 + 12);
  if (m_entry) {
    // save() splits on commas and whitespace, so this joined text comes apart into the same
    // origins if left alone.
    m_site->setText(m_entry->origins.join(QStringLiteral(", ")));
    m_user->setText(m_entry->username);
    m_pass->setText(m_entry->password);
    m_notes->setPlainText(m_entry->notes.value_or(QString()));
    m_match = m_entry->match;
  }

  form->addWidget(labelled(QStringLiteral("Website"), m_site));
  form->addWidget(labelled(QStringLiteral("Username or email"), m_user));

  // The tip is empty here because showRevealed() sets it, with the icon, at the end of the
  // constructor.
  m_reveal = iconButton("login-reveal", IconKind::visibility, QString());
  m_copy = iconButton("login-copy", IconKind::copy, QStringLiteral("Copy"));
  auto *passRow = new QWidget;
  auto *passLayout = new QHBoxLayout(passRow);
  passLayout->setContentsMargins(0, 0, 0, 0);
  passLayout->addWidget(m_pass, 1);
  passLayout->addWidget(m_reveal);
  passLayout->addWidget(m_copy);
  form->addWidget(labelled(QStringLiteral("Password"), passRow));
  connect(m_reveal, &QToolButton::clicked, this, [this] { toggleReveal(); });
  connect(m_copy, &QToolButton::clicked, this, [this] { copyPassword(); });

  auto *genRow = new QHBoxLayout;
  auto *generateButton = makeButton(QStringLiteral("Generate"), ButtonKind::tonal);
  generateButton->setIcon(glyphIcon(IconKind::refresh, Tone::primary, 18));
  generateButton->setObjectName(QStringLiteral("login-generate"));
  m_lengthLabel = new QLabel;
  m_lengthLabel->setObjectName(QStringLiteral("loginLengthLabel"));
  setTextRole(m_lengthLabel, TextRole::body, Tone::secondary);
  m_slider = new QSlider(Qt::Horizontal);
  m_slider->setObjectName(QStringLiteral("loginLength"));
  // 26 steps of two from 12 to 64: the slider counts pairs.
  m_slider->setRange(6, 32);
  // Set before the signal is connected, so the label's first text has to be written by hand below.
  m_slider->setValue(m_length / 2);
  m_lengthLabel->setText(QStringLiteral("Length ") + QString::number(m_length));
  // The slider at 10 means a length of 20. Moving it changes the next generated password, not the
  // one in the field.
  connect(m_slider, &QSlider::valueChanged, this, [this](int pairs) {
    m_length = pairs * 2;
    m_lengthLabel->setText(QStringLiteral("Length ") + QString::number(m_length));
  });
  connect(generateButton, &QPushButton::clicked, this, &LoginEditorPage::generate);
  genRow->addWidget(generateButton);
  genRow->addWidget(m_lengthLabel);
  genRow->addWidget(m_slider, 1);
  form->addLayout(genRow);

  m_matchBox = new DropDown;
  m_matchBox->setObjectName(QStringLiteral("loginMatch"));
  for (const auto &[mode, label] : kModes)
    m_matchBox->addItem(QString::fromUtf8(label), int(mode));
  // Runs before the connection below, so selecting the entry's mode doesn't write back to m_match.
  m_matchBox->setCurrentIndex(m_matchBox->findData(int(m_match)));
  connect(m_matchBox, &QComboBox::currentIndexChanged, this, [this](int index) {
    // An index of -1 means nothing is selected and there is no item data to read, so the mode
    // falls back to "Same site".
    m_match = index < 0 ? fill::MatchMode::etld1 : fill::MatchMode(m_matchBox->itemData(index).toInt());
  });
  form->addWidget(labelled(QStringLiteral("Fill on"), m_matchBox));
  form->addWidget(labelled(QStringLiteral("Notes (optional)"), m_notes));

  m_errorBanner = new ResultBanner(ResultKind::error, QString());
  m_errorBanner->setObjectName(QStringLiteral("loginError"));
  m_errorBanner->hide();
  form->addWidget(m_errorBanner);
  m_save = makeButton(QStringLiteral("Save"), ButtonKind::filled);
  m_save->setIcon(glyphIcon(IconKind::save, Tone::onAccent, 18));
  m_save->setObjectName(QStringLiteral("login-save"));
  m_save->setDefault(true);
  connect(m_save, &QPushButton::clicked, this, [this] { save(); });
  form->addWidget(m_save);

  // A new login has nothing to delete, so it gets no button; setSaving() therefore tests m_delete
  // before using it.
  if (m_entry) {
    m_delete = makeButton(QStringLiteral("Delete"), ButtonKind::dangerText);
    m_delete->setObjectName(QStringLiteral("loginDelete"));
    m_delete->setToolTip(QStringLiteral("Delete"));
    m_delete->setIcon(glyphIcon(IconKind::deleteOutline, Tone::danger, 20));
    m_delete->setIconSize(QSize(20, 20));
    connect(m_delete, &QPushButton::clicked, this, [this] { deleteLogin(); });
    addAction(m_delete);
  }
  // The keyboard starts in the first field, and Return in a field saves as the button does.
  setFocusProxy(m_site);
  for (QLineEdit *field : {m_site, m_user, m_pass})
    connect(field, &QLineEdit::returnPressed, this, [this] {
      // Return doesn't pass through the button, so the disabled state during a save has to be
      // checked here.
      if (m_save->isEnabled())
        save();
    });
  showRevealed();
}

// Brings echo mode, font, icon and tip in line with m_revealed; call it after each change of that
// flag.
void LoginEditorPage::showRevealed() {
  m_pass->setEchoMode(m_revealed ? QLineEdit::Normal : QLineEdit::Password);
  // Shown, the password reads in monospace, so that l, 1 and I differ.
  setTextRole(m_pass, m_revealed ? TextRole::mono : TextRole::body);
  m_reveal->setIcon(glyphIcon(m_revealed ? IconKind::visibilityOff : IconKind::visibility, Tone::secondary));
  m_reveal->setToolTip(m_revealed ? QStringLiteral("Hide") : QStringLiteral("Show"));
  m_reveal->setAccessibleName(m_reveal->toolTip());
}

// An empty optional hides the banner; a value replaces its text and shows it.
void LoginEditorPage::setError(std::optional<QString> error) {
  m_error = std::move(error);
  if (m_error)
    m_errorBanner->set(ResultKind::error, *m_error);
  m_errorBanner->setVisible(m_error.has_value());
}

// m_saving turns away a second save(), while the disabled buttons show the state and also keep
// Delete from running alongside a save.
void LoginEditorPage::setSaving(bool saving) {
  m_saving = saving;
  m_save->setEnabled(!saving);
  if (m_delete)
    m_delete->setEnabled(!saving);
}

QCoro::Task<void> LoginEditorPage::toggleReveal() {
  QPointer<LoginEditorPage> self(this);
  // Confirmation is asked just for showing an existing login's password. Hiding it, or toggling it
  // on a new login, goes straight through.
  if (!m_revealed && m_entry) {
    const QString reason = QStringLiteral("Show password");
    const bool ok = co_await confirmActionAuth(this, reason);
    if (!ok)
      co_return;
  }
  if (!self)
    co_return;
  m_revealed = !m_revealed;
  showRevealed();
}

QCoro::Task<void> LoginEditorPage::copyPassword() {
  QPointer<LoginEditorPage> self(this);
  if (m_entry) {
    const QString reason = QStringLiteral("Copy password");
    const bool ok = co_await confirmActionAuth(this, reason);
    if (!ok)
      co_return;
  }
  if (!self)
    co_return;
  // Read after the confirmation, so the copy is what the field holds at that moment, unsaved edits
  // included.
  const QString text = m_pass->text();
  co_await copySecret(self, text);
}

// Replaces the field's content and shows it without confirmation, as it is the new password and
// not the stored one. The store keeps the old one until save().
void LoginEditorPage::generate() {
  m_pass->setText(fill::PasswordGenerator::generate(m_length));
  m_revealed = true;
  showRevealed();
}

QCoro::Task<void> LoginEditorPage::save() {
  if (m_saving)
    co_return;
  QPointer<LoginEditorPage> self(this);
  // Any run of commas and whitespace separates sites: "a.example, b.example c.example" gives three
  // pieces. Static, so the pattern is built once.
  static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
  QStringList pieces;
  for (const QString &piece : m_site->text().split(separators, Qt::SkipEmptyParts))
    if (!piece.trimmed().isEmpty())
      pieces.append(piece.trimmed());
  // The username is trimmed but the password is not, because spaces at its ends may be part of it.
  const QString user = m_user->text().trimmed();
  const QString password = m_pass->text();
  // Checked before the confirmation, so an incomplete form doesn't ask for one. A website field
  // holding just commas or spaces yields no pieces and counts as empty.
  if (pieces.isEmpty() || user.isEmpty() || password.isEmpty()) {
    setError(QStringLiteral("Website, username and password are required."));
    co_return;
  }
  const QString reason = m_entry ? QStringLiteral("Save changes to login") : QStringLiteral("Save new login");
  const bool ok = co_await confirmActionAuth(this, reason);
  if (!ok || !self)
    co_return;
  const QString notes = m_notes->toPlainText().trimmed();
  // Blank notes are stored as none, which the constructor shows as an empty field again.
  const std::optional<QString> notesOrNone = notes.isEmpty() ? std::nullopt : std::optional<QString>(notes);
  if (m_entry) {
    // Saving over a newer version would lose it (a change made in another window or by a browser).
    const auto &current = m_store.entries();
    const auto it = std::find_if(current.begin(), current.end(),
                                 [&](const fill::VaultEntry &e) { return e.id == m_entry->id; });
    // Compared after the confirmation, so a change made during that wait is noticed too. If the
    // editor opened on stamp 100 and the store now has 120, the save is refused and the typed
    // values stay in the fields.
    if (it != current.end() && it->updatedAt != m_entry->updatedAt) {
      setError(kChangedMeanwhile);
      co_return;
    }
  }
  setSaving(true);
  setError(std::nullopt);
  // The local reference and the copies of the input live in the coroutine's frame, so the store
  // call doesn't depend on the page staying open.
  fill::VaultStore &store = m_store;
  try {
    if (!m_entry) {
      const fill::MatchMode match = m_match;
      co_await store.add(pieces, user, password, match, notesOrNone);
    } else {
      // Starting from a copy keeps the id and the other parts this form doesn't edit.
      fill::VaultEntry updated = *m_entry;
      updated.origins = pieces;
      updated.match = m_match;
      updated.username = user;
      updated.password = password;
      updated.notes = notesOrNone;
      // The stamp of the last fill is the store's: a fill while the editor was open must stay.
      for (const fill::VaultEntry &e : store.entries())
        if (e.id == updated.id)
          updated.lastUsedAt = e.lastUsedAt;
      co_await store.update(updated);
    }
    // The saving state is left on, so the buttons stay disabled while the page closes.
    if (self)
      self->finish(true);
    co_return;
  } catch (const std::exception &e) {
    if (self)
      self->setError(QStringLiteral("Couldn't save: ") + errorText(e, QStringLiteral("your change")));
  }
  // Reached after a failure alone, since success returns above; the buttons work again for another
  // try.
  if (self)
    self->setSaving(false);
}

// Takes two consents, the dialog and then the confirmation, before the store is touched; declining
// either leaves the login and the page as they were.
QCoro::Task<void> LoginEditorPage::deleteLogin() {
  if (!m_entry)
    co_return;
  QPointer<LoginEditorPage> self(this);
  auto *dialog = new Dialog(QStringLiteral("Delete login?"), this);
  // Built from m_entry rather than the fields, so the text names the login as it was opened, not
  // with unsaved edits.
  auto *text = new QLabel(m_entry->username + QStringLiteral(" on ") + m_entry->displaySite() +
                          QStringLiteral(" will be removed."));
  text->setObjectName(QStringLiteral("loginDeleteText"));
  text->setTextFormat(Qt::PlainText);
  setTextRole(text, TextRole::body, Tone::secondary);
  text->setWordWrap(true);
  dialog->content()->addWidget(text);
  dialog->addAction(QStringLiteral("Cancel"), false);
  dialog->addAction(QStringLiteral("Delete"), true, Dialog::ActionRole::destructive);
  QWidget *context = this;
  const QVariant answer = co_await dialog->open(context);
  // The page is tested first because it is the dialog's parent, and both may be gone together. An
  // invalid answer means the dialog closed without a choice.
  if (!self || !answer.isValid() || !answer.toBool())
    co_return;
  const QString reason = QStringLiteral("Delete login");
  const bool ok = co_await confirmActionAuth(this, reason);
  if (!ok || !self)
    co_return;
  // Copied before the wait, so the id outlives the page if that closes while the store works.
  const QString id = m_entry->id;
  fill::VaultStore &store = m_store;
  try {
    co_await store.remove(id);
  } catch (const std::exception &e) {
    if (self)
      self->setError(QStringLiteral("Couldn't delete: ") + errorText(e, QStringLiteral("your change")));
    // The page stays open with its fields intact, so the user can read the error and try again.
    co_return;
  }
  if (self)
    self->finish(true);
}

} // namespace tallowmark
