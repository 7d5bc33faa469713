/*
 * Shows one fill request as a sheet and returns the user's choice. build makes the widgets without
 * a request, so a sheet can be prepared ahead; take then gives it a model, showPrompt writes the
 * texts that stay, and refresh sets what changes. Clicks and typing go to the model, whose changed
 * signal leads back to refresh, so the widgets hold no decisions of their own. The choice travels
 * through a shared FillSheetOutcome, which showFillSheet reads after the wait, even if the sheet
 * is gone. The order is build, take, open.
 */
#include "FillSheet.h"

#include "FirstVisitBadge.h"

#include "fill/FillSheetModel.h"
#include "fill/PasswordGenerator.h"
#include "lock/ConfirmActionAuth.h"
#include "ui/Icons.h"
#include "ui/Style.h"
#include "ui/widgets/DecisionRow.h"
#include "ui/widgets/DropDown.h"
#include "ui/widgets/ResultBanner.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace tallowmark::fill {

namespace {

// Site names, titles and user names end up in these labels, so the text format is fixed to plain
// and markup in them is shown as typed.
QLabel *plainLabel(const QString &name, QWidget *parent, TextRole role = TextRole::caption,
                   Tone tone = Tone::secondary) {
  auto *label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  setTextRole(label, role, tone);
  return label;
}

} // namespace

// Leaves the sheet without a model until take is called. Methods that can run before then, such as
// refresh and reject, test for that.
FillSheet::FillSheet(QWidget *parent)
    : Sheet(QString(), kMaxWidth, parent), m_outcome(std::make_shared<FillSheetOutcome>()) {
  setObjectName(QStringLiteral("fillSheet"));
  build();
}

// Goes through the same two steps as a prepared sheet, so both kinds behave alike from here on.
FillSheet::FillSheet(FillPrompt prompt, FillCodeEntry codeEntry, QWidget *parent) : FillSheet(parent) {
  take(std::move(prompt), codeEntry);
}

FillSheet *FillSheet::prepare(QWidget *window) {
  auto *sheet = new FillSheet(window);
  // What a first show would cost (style, fonts, the layout's sizes) is paid now, off the path
  // of a request.
  sheet->ensurePolished();
  if (QLayout *layout = sheet->layout())
    layout->activate();
  return sheet;
}

// Call this once per sheet, before it is opened: it creates a model and appends the code controls
// without removing earlier ones. The model is a child of the sheet and goes with it.
void FillSheet::take(FillPrompt prompt, FillCodeEntry codeEntry) {
  // The callbacks hold the outcome by shared pointer and the sheet by weak pointer, so a choice is
  // recorded even if the sheet has been destroyed. The first stores the choice before finishing
  // the sheet, because the waiting caller reads it once the sheet ends. The second stores a
  // fallback and leaves the sheet open.
  QPointer<FillSheet> self(this);
  m_model = new FillSheetModel(
      std::move(prompt), codeEntry, [this](QString reason) { return confirmActionAuth(this, reason); },
      [self, outcome = m_outcome](FillChoice choice) {
        outcome->finished = choice;
        if (self)
          self->finish(QVariant());
      },
      [outcome = m_outcome](FillChoice choice) { outcome->fallback = choice; }, this);
  setWindowTitle(m_model->titleLine() + u' ' + m_model->site());
  // Comes before the first refresh, which sets the state of the code controls made in here.
  showPrompt();
  connect(m_model, &FillSheetModel::changed, this, &FillSheet::refresh);
  // Empties the form once the model reports the login as added, so the password does not linger in
  // a hidden field. Cancel does not empty it.
  connect(m_model, &FillSheetModel::loginAdded, this, [this] {
    m_addPassword->clear();
    m_addUsername->clear();
  });
  refresh();
}

FillSheet::~FillSheet() = default;

// A final answer wins over a fallback, and with neither the request is denied. A sheet closed
// before the user did anything therefore gives deny.
FillChoice FillSheetOutcome::choice() const {
  if (finished)
    return *finished;
  if (fallback)
    return *fallback;
  return FillChoice::of(FillChoiceKind::deny);
}

// Creates the parts for all kinds of request, in the order they are read from top to bottom. Which
// of them show is settled later by showPrompt and refresh, so nothing here may depend on a prompt.
void FillSheet::build() {
  auto *body = new QWidget;
  body->setObjectName(QStringLiteral("fillBody"));
  auto *column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  m_titleLine = plainLabel(QStringLiteral("fill-title"), body, TextRole::body);
  column->addWidget(m_titleLine);
  m_site = plainLabel(QStringLiteral("fill-site"), body, TextRole::headline, Tone::primary);
  m_site->setWordWrap(true);
  column->addWidget(m_site);
  m_punycode = plainLabel(QStringLiteral("fill-punycode"), body, TextRole::mono, Tone::warning);
  m_punycode->setWordWrap(true);
  column->addWidget(m_punycode);

  auto *originRow = new QHBoxLayout;
  originRow->setSpacing(6);
  m_origin = plainLabel(QStringLiteral("fill-origin"), body, TextRole::caption, Tone::primary);
  originRow->addWidget(m_origin);
  m_originAce = plainLabel(QStringLiteral("fill-origin-ace"), body, TextRole::mono, Tone::warning);
  m_originAce->setWordWrap(true);
  originRow->addWidget(m_originAce);
  m_firstVisit = new FirstVisitBadge(body);
  originRow->addWidget(m_firstVisit);
  originRow->addStretch(1);
  column->addLayout(originRow);

  m_source = plainLabel(QStringLiteral("fill-source"), body);
  column->addWidget(m_source);
  m_pageTitle = plainLabel(QStringLiteral("fill-page-title"), body);
  // Elided to the width it gets, never widening the sheet.
  m_pageTitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  column->addWidget(m_pageTitle);
  column->addSpacing(6);

  buildCodePrompt(column);

  m_mismatch = new ResultBanner(ResultKind::error,
                                QStringLiteral("This request has been denied. If you didn't start it, "
                                               "someone may be trying to use your paired browser."),
                                QStringLiteral("That's not the code in your browser"), body);
  m_mismatch->setObjectName(QStringLiteral("fill-mismatch"));
  column->addWidget(m_mismatch);

  buildLoginPart(column);

  m_error = new ResultBanner(ResultKind::error, QString(), std::nullopt, body);
  m_error->setObjectName(QStringLiteral("fillError"));
  column->addWidget(m_error);
  column->addStretch(1);
  m_scroll = makeScrollArea(body, this);
  m_scroll->setObjectName(QStringLiteral("fillScroll"));
  // The body scrolls on its own (see fitHeight); the buttons and the countdown stay in view.
  setContentScrolls(false);
  content()->addWidget(m_scroll, 1);

  // These go into the sheet's own content below the scroll area, not into the body. The scroll
  // area has the stretch, so it takes up spare height and gives way when there is little.
  m_decision = new DecisionRow(this);
  m_deny = m_decision->deny();
  m_deny->setObjectName(QStringLiteral("fill-deny"));
  m_approve = m_decision->approve();
  m_approve->setObjectName(QStringLiteral("fill-approve"));
  content()->addWidget(m_decision);
  m_countdown = plainLabel(QStringLiteral("fill-countdown"), this);
  m_countdown->setAlignment(Qt::AlignHCenter);
  content()->addWidget(m_countdown);

  // The model does not exist yet when these are connected; the lambdas look it up at the time of
  // the click.
  connect(m_decision, &DecisionRow::denied, this, [this] { m_model->deny(); });
  connect(m_decision, &DecisionRow::approved, this, [this] { m_model->approve(); });
}

void FillSheet::buildCodePrompt(QVBoxLayout *column) {
  QWidget *body = column->parentWidget();
  m_codePrompt = plainLabel(QStringLiteral("fill-code-prompt"), body, TextRole::body);
  m_codePrompt->setWordWrap(true);
  column->addWidget(m_codePrompt);
  // Its controls depend on the request and the code entry in force: made when the sheet takes
  // its prompt.
  m_codeRow = new QVBoxLayout;
  m_codeRow->setContentsMargins(0, 0, 0, 0);
  column->addLayout(m_codeRow);
}

// Tapping fills m_codeButtons and leaves m_codeInput null; typing does the reverse. The other
// methods tell the two modes apart by that, so a new control here needs the same care in
// showPrompt and refresh.
void FillSheet::buildCodeControls() {
  QWidget *body = m_scroll->widget();
  QVBoxLayout *column = m_codeRow;
  if (m_model->codeEntry() == FillCodeEntry::tap) {
    m_codePrompt->setText(QStringLiteral("Tap the code shown in your browser"));
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    for (const QString &code : m_model->prompt().request.codes) {
      auto *b = makeButton(plainText(code), ButtonKind::choice, body);
      b->setObjectName(QStringLiteral("fill-code-") + code);
      // refresh reads this property to find the button that carries the request's code.
      b->setProperty("code", code);
      // With auto-default on, Enter in a dialog could press a focused code button.
      b->setAutoDefault(false);
      b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      connect(b, &QPushButton::clicked, this, [this, code] { m_model->tapCode(code); });
      row->addWidget(b, 1);
      m_codeButtons.append(b);
    }
    column->addLayout(row);
    return;
  }
  m_codePrompt->setText(QStringLiteral("Type the 4-digit code shown in your browser"));
  auto *row = new QHBoxLayout;
  row->addStretch(1);
  m_codeInput = new QLineEdit(body);
  m_codeInput->setObjectName(QStringLiteral("fill-code-input"));
  m_codeInput->setPlaceholderText(QStringLiteral("• • • •"));
  m_codeInput->setAlignment(Qt::AlignCenter);
  setFieldRole(m_codeInput, FieldRole::code);
  m_codeInput->setFixedWidth(150);
  m_codeInput->setMinimumHeight(44);
  // Writing the text back fires this signal again. If "12a" leaves "12" in the model, the field is
  // set to "12", the handler runs a second time, finds both equal and stops.
  connect(m_codeInput, &QLineEdit::textChanged, this, [this](const QString &text) {
    m_model->typeChanged(text);
    // Only digits stay in the field, at most four.
    if (m_codeInput->text() != m_model->typedDigits())
      m_codeInput->setText(m_model->typedDigits());
  });
  row->addWidget(m_codeInput);
  m_codeOk = new IconView(IconKind::checkCircle, 24, Tone::online, body);
  m_codeOk->setObjectName(QStringLiteral("fillCodeOk"));
  row->addWidget(m_codeOk);
  row->addStretch(1);
  column->addLayout(row);
}

// Adds the alternatives for the lower half of the sheet: unsupported notice, save question,
// account, no match and the add form. They are stacked in one column, and refresh hides those that
// do not apply.
void FillSheet::buildLoginPart(QVBoxLayout *column) {
  QWidget *body = column->parentWidget();
  m_unsupported = new ResultBanner(ResultKind::info, QStringLiteral("One-time codes aren't supported yet."),
                                   std::nullopt, body);
  m_unsupported->setObjectName(QStringLiteral("fillUnsupported"));
  column->addWidget(m_unsupported);

  m_savePart = new QWidget(body);
  auto *save = new QVBoxLayout(m_savePart);
  save->setContentsMargins(0, 0, 0, 0);
  save->setSpacing(4);
  m_saveTitle =
      plainLabel(QStringLiteral("fill-save-title"), m_savePart, TextRole::bodyStrong, Tone::primary);
  m_saveTitle->setWordWrap(true);
  m_saveUser = plainLabel(QStringLiteral("fill-save-username"), m_savePart);
  m_savePassword = plainLabel(QStringLiteral("fill-save-password"), m_savePart);
  // A fixed row of dots, so it gives away neither the password nor its length.
  m_savePassword->setText(QStringLiteral("Password: ••••••••"));
  for (QLabel *l : {m_saveTitle, m_saveUser, m_savePassword})
    save->addWidget(l);
  column->addWidget(m_savePart);

  m_accountPart = new QWidget(body);
  auto *account = new QVBoxLayout(m_accountPart);
  account->setContentsMargins(0, 0, 0, 0);
  account->setSpacing(4);
  m_accountCaption = plainLabel(QStringLiteral("fill-account-caption"), m_accountPart);
  m_accountCaption->setText(QStringLiteral("Account"));
  account->addWidget(m_accountCaption);
  // The label serves a single match and the drop-down several. They share an object name, and
  // refresh shows at most one of them.
  m_account = plainLabel(QStringLiteral("fill-account"), m_accountPart, TextRole::bodyStrong, Tone::primary);
  account->addWidget(m_account);
  m_accountChoice = new DropDown(m_accountPart);
  m_accountChoice->setObjectName(QStringLiteral("fill-account"));
  // The activated signal comes from the user's choice and not from setCurrentIndex, so refresh can
  // set the index without selecting in the model again.
  connect(m_accountChoice, &QComboBox::activated, this,
          [this](int index) { m_model->select(m_accountChoice->itemData(index).toString()); });
  account->addWidget(m_accountChoice);
  m_usernameOnly = plainLabel(QStringLiteral("fill-username-only"), m_accountPart);
  m_usernameOnly->setText(QStringLiteral("Only the username will be sent."));
  account->addWidget(m_usernameOnly);
  column->addWidget(m_accountPart);

  m_noMatchPart = new QWidget(body);
  auto *noMatch = new QVBoxLayout(m_noMatchPart);
  noMatch->setContentsMargins(0, 0, 0, 0);
  noMatch->setSpacing(8);
  m_noMatch = plainLabel(QStringLiteral("fill-no-match"), m_noMatchPart, TextRole::bodyStrong, Tone::primary);
  m_noMatch->setWordWrap(true);
  noMatch->addWidget(m_noMatch);
  m_addLogin = makeButton(QStringLiteral("Add login for this site"), ButtonKind::tonal, m_noMatchPart);
  m_addLogin->setIcon(glyphIcon(IconKind::add, Tone::accent, 18));
  m_addLogin->setObjectName(QStringLiteral("fill-add-login"));
  m_addLogin->setAutoDefault(false);
  // The model is switched to adding first, which is what makes refresh show the form; the focus
  // then goes to its first field.
  connect(m_addLogin, &QPushButton::clicked, this, [this] {
    m_model->setAdding(true);
    m_addUsername->setFocus();
  });
  noMatch->addWidget(m_addLogin, 0, Qt::AlignLeft);
  column->addWidget(m_noMatchPart);

  buildAddForm(column);
}

// The form keeps its input in the two line edits. The model gets the texts when Save is clicked
// and not while they are being typed.
void FillSheet::buildAddForm(QVBoxLayout *column) {
  m_addForm = new QWidget(column->parentWidget());
  auto *form = new QVBoxLayout(m_addForm);
  form->setContentsMargins(0, 0, 0, 0);
  form->setSpacing(8);
  m_addTitle = plainLabel(QStringLiteral("fill-add-title"), m_addForm, TextRole::bodyStrong, Tone::primary);
  form->addWidget(m_addTitle);
  m_addUsername = new QLineEdit(m_addForm);
  m_addUsername->setObjectName(QStringLiteral("fill-add-username"));
  m_addUsername->setPlaceholderText(QStringLiteral("Username or email"));
  form->addWidget(m_addUsername);
  m_addPassword = new QLineEdit(m_addForm);
  m_addPassword->setObjectName(QStringLiteral("fill-add-password"));
  m_addPassword->setPlaceholderText(QStringLiteral("Password"));
  m_addPassword->setEchoMode(QLineEdit::Password);
  m_showPassword = m_addPassword->addAction(QIcon(), QLineEdit::TrailingPosition);
  m_showPassword->setObjectName(QStringLiteral("fillAddShow"));
  // Sets echo mode, icon and tooltip together from m_passwordShown, so the three cannot disagree.
  // It is called once below for the starting state and again after each toggle.
  const auto showShown = [this] {
    m_addPassword->setEchoMode(m_passwordShown ? QLineEdit::Normal : QLineEdit::Password);
    m_showPassword->setIcon(
        glyphIcon(m_passwordShown ? IconKind::visibilityOff : IconKind::visibility, Tone::secondary));
    m_showPassword->setToolTip(m_passwordShown ? QStringLiteral("Hide") : QStringLiteral("Show"));
  };
  connect(m_showPassword, &QAction::triggered, this, [this, showShown] {
    m_passwordShown = !m_passwordShown;
    showShown();
  });
  showShown();
  m_generate = m_addPassword->addAction(glyphIcon(IconKind::add, Tone::accent), QLineEdit::TrailingPosition);
  m_generate->setObjectName(QStringLiteral("fillAddGenerate"));
  m_generate->setText(QStringLiteral("Generate"));
  m_generate->setToolTip(QStringLiteral("Generate"));
  // Replaces whatever was typed. The echo mode is untouched, so a generated password stays hidden
  // until the user shows it.
  connect(m_generate, &QAction::triggered, this,
          [this] { m_addPassword->setText(PasswordGenerator::generate()); });
  form->addWidget(m_addPassword);
  auto *row = new QHBoxLayout;
  row->addStretch(1);
  m_addCancel = makeButton(QStringLiteral("Cancel"), ButtonKind::tonal, m_addForm);
  m_addCancel->setObjectName(QStringLiteral("fillAddCancel"));
  m_addSave = makeButton(QStringLiteral("Save login"), ButtonKind::filled, m_addForm);
  m_addSave->setObjectName(QStringLiteral("fill-add-save"));
  for (QPushButton *b : {m_addCancel, m_addSave}) {
    b->setAutoDefault(false);
    row->addWidget(b);
  }
  form->addLayout(row);
  connect(m_addCancel, &QPushButton::clicked, this, [this] { m_model->setAdding(false); });
  connect(m_addSave, &QPushButton::clicked, this,
          [this] { m_model->saveNewLogin(m_addUsername->text(), m_addPassword->text()); });
  column->addWidget(m_addForm);
}

// Writes what holds for the whole request; texts that can change belong in refresh. The page title
// gets its visibility here and its text in refresh, because it is cut to the label's width.
void FillSheet::showPrompt() {
  const FillSheetModel &m = *m_model;
  m_titleLine->setText(m.titleLine());
  m_site->setText(m.site());
  // An absent note clears the label as well as hiding it; the same goes for the origin's host
  // below.
  m_punycode->setText(m.punycodeNote().value_or(QString()));
  m_punycode->setVisible(m.punycodeNote().has_value());
  m_origin->setText(m.originText());
  m_originAce->setText(m.originAceHost().value_or(QString()));
  m_originAce->setVisible(m.originAceHost().has_value());
  m_firstVisit->setVisible(m.prompt().firstVisit);
  m_source->setText(m.sourceLine());
  m_pageTitle->setVisible(!m.pageTitle().isEmpty());
  m_saveUser->setText(QStringLiteral("Username: ") + m.saveUsername());
  m_noMatch->setText(QStringLiteral("No saved login for ") + m.site());
  m_addTitle->setText(QStringLiteral("Add login for ") + m.site());
  buildCodeControls();

  // Tab goes down the sheet as it reads: the code, the account, the add form, then Deny and
  // Approve (which were made first, to sit at the bottom).
  QList<QWidget *> order(m_codeButtons.begin(), m_codeButtons.end());
  order << m_codeInput << m_accountChoice << m_addLogin << m_addUsername << m_addPassword << m_addCancel
        << m_addSave << m_deny << m_approve;
  // When codes are tapped there is no input field, and its null must go before neighbours are
  // linked. Three code buttons and the eight widgets from the account choice to Approve make 11
  // entries and 10 links; with a typed code it is 9 entries and 8 links.
  order.removeAll(nullptr);
  for (qsizetype i = 1; i < order.size(); ++i)
    QWidget::setTabOrder(order[i - 1], order[i]);
}

// Derives the changing state from the model, so it can be called at any time and as often as
// needed. A prepared sheet has no model yet and is left alone.
void FillSheet::refresh() {
  if (!m_model)
    return;
  const FillSheetModel &m = *m_model;
  // True for requests that deal with a stored account: neither saving a login nor an unsupported
  // kind.
  const bool others = !m.isSave() && !m.unsupported();
  // A code field or button about to be disabled hands the keyboard on to what comes next (read
  // before disabling it: a disabled button has already passed the focus on to its neighbour).
  QWidget *focused = QApplication::focusWidget();
  const bool codeHadFocus =
      focused && !m.codeButtonsEnabled() &&
      (focused == m_codeInput || m_codeButtons.contains(qobject_cast<QPushButton *>(focused)));
  for (QPushButton *b : m_codeButtons) {
    // The right button is marked after the code is confirmed and not before, as an earlier mark
    // would give the answer away.
    b->setEnabled(m.codeButtonsEnabled());
    setChoiceConfirmed(b, m.codeConfirmed() && b->property("code").toString() == m.prompt().request.code);
  }
  if (m_codeInput) {
    m_codeInput->setEnabled(m.codeButtonsEnabled());
    m_codeOk->setVisible(m.codeConfirmed());
  }
  m_mismatch->setVisible(m.mismatch());
  m_unsupported->setVisible(m.unsupported());
  m_savePart->setVisible(m.isSave());
  if (m.isSave())
    m_saveTitle->setText(m.saveQuestion());
  // The number of matches picks the part shown: none gives the no-match text or the add form, one
  // gives the label, two or more give the drop-down.
  const QList<VaultEntry> &matches = m.matches();
  m_accountPart->setVisible(others && !matches.isEmpty());
  m_account->setVisible(matches.size() == 1);
  m_accountChoice->setVisible(matches.size() > 1);
  if (matches.size() == 1)
    m_account->setText(plainText(matches.first().username));
  // Refilled when the counts differ instead of on each refresh, so the countdown and other updates
  // do not keep rebuilding the list.
  if (matches.size() > 1 && m_accountChoice->count() != matches.size()) {
    m_accountChoice->clear();
    for (const VaultEntry &e : matches)
      m_accountChoice->addItem(m.entryLabel(e), e.id);
  }
  if (m.selected() && matches.size() > 1)
    m_accountChoice->setCurrentIndex(m_accountChoice->findData(m.selected()->id));
  m_usernameOnly->setVisible(m.prompt().request.kind == QLatin1String("fill-username"));
  m_noMatchPart->setVisible(others && matches.isEmpty() && !m.adding());
  m_addLogin->setEnabled(!m.done());
  m_addForm->setVisible(others && matches.isEmpty() && m.adding());
  m_addCancel->setEnabled(!m.busy());
  m_addSave->setEnabled(!m.busy());
  m_error->setVisible(m.error().has_value());
  if (m.error())
    m_error->set(ResultKind::error, *m.error());
  // Deny is switched off while a confirmation runs, but Esc still reaches the model through reject
  // and keyPressEvent.
  m_decision->setDeny(m.leftLabel(), !m.busy() && !m.done());
  m_decision->setApprove(m.rightLabel(), m.isSave() ? IconKind::save : IconKind::check,
                         m.canApprove() && !m.done());
  m_decision->setBusy(m.busy());
  m_countdown->setText(m.countdownText());
  // Done after the buttons have their new state, because a disabled button cannot take the focus.
  // A drop-down comes first, then Approve if it can be used, and Deny otherwise. isVisibleTo also
  // gives the right answer while the sheet itself is not on screen.
  if (codeHadFocus) {
    if (m_accountChoice->isVisibleTo(this))
      m_accountChoice->setFocus(Qt::OtherFocusReason);
    else if (m_approve->isEnabled())
      m_approve->setFocus(Qt::OtherFocusReason);
    else
      m_deny->setFocus(Qt::OtherFocusReason);
  }
  if (m_pageTitle->isVisible() || !m.pageTitle().isEmpty()) {
    const QString title = QStringLiteral("Page title: ") + m.pageTitle();
    // The label may have no useful width before the first layout, so at least 120 pixels are
    // assumed. The tooltip carries the full title.
    const int width = std::max(120, m_pageTitle->width());
    m_pageTitle->setText(m_pageTitle->fontMetrics().elidedText(title, Qt::ElideRight, width));
    m_pageTitle->setToolTip(title);
  }
  // Last, since the parts shown or hidden above change the height the body needs.
  fitHeight();
}

// Hands the decision to the model, which ends the sheet through its callback. Without a model
// there is no request to deny and the call has no effect.
void FillSheet::reject() {
  // Esc denies, also while a confirmation runs; its answer is then ignored.
  if (m_model)
    m_model->deny();
}

// Esc is taken here before the base class sees it; other keys are passed on.
void FillSheet::keyPressEvent(QKeyEvent *e) {
  if (e->key() == Qt::Key_Escape && m_model) {
    m_model->deny();
    return;
  }
  Sheet::keyPressEvent(e);
}

void FillSheet::closeEvent(QCloseEvent *e) {
  // Closed by the window manager: the result is what the user gave so far (see result()).
  Sheet::closeEvent(e);
}

void FillSheet::showEvent(QShowEvent *e) {
  Sheet::showEvent(e);
  // A typed code can be entered at once. In tap mode the sheet itself takes the focus, so no code
  // button has it and a stray Space picks nothing.
  if (m_codeInput)
    m_codeInput->setFocus(Qt::OtherFocusReason);
  else
    setFocus(Qt::OtherFocusReason);
  // Placing comes before refresh, because fitHeight does nothing until the sheet is placed and the
  // page title is cut to the width the label then has.
  placeOnce();
  refresh();
}

// Runs after each refresh, so the sheet grows and shrinks with the parts on show. Before placeOnce
// there is no area to measure against and it returns.
void FillSheet::fitHeight() {
  if (!m_placed)
    return;
  // As tall as the content, but never taller than the window: the body scrolls instead.
  QWidget *body = m_scroll->widget();
  body->layout()->activate();
  // Wrapped labels need more height the narrower they are, so the body is asked for its height at
  // the width of the viewport. The plain size hint would not take that width into account.
  const int bodyHeight = body->layout()->hasHeightForWidth()
                             ? body->layout()->totalHeightForWidth(m_scroll->viewport()->width())
                             : body->sizeHint().height();
  // In an area 800 high the cap is 768: a body of 400 gives 550, and one of 900 would need 1050,
  // gets 768 and scrolls. The cap itself does not drop below 360.
  const int wanted = std::min(bodyHeight + 150, std::max(360, m_area.height() - 32));
  // With the height already right, the sheet is not moved either.
  if (wanted == height())
    return;
  resize(width(), wanted);
  // Uses the height just set, so the bottom edge stays put while the top moves. With an area from
  // y 0 to 799 and a height of 550, the top is at 799 - 550 - 16 = 233.
  move(m_area.center().x() - width() / 2, m_area.bottom() - height() - 16);
}

// refresh cut the title to the width of that moment. After a resize it is cut again from the full
// text, since the label holds the shortened one.
void FillSheet::resizeEvent(QResizeEvent *e) {
  Sheet::resizeEvent(e);
  if (m_model && !m_model->pageTitle().isEmpty()) {
    const QString title = QStringLiteral("Page title: ") + m_model->pageTitle();
    m_pageTitle->setText(
        m_pageTitle->fontMetrics().elidedText(title, Qt::ElideRight, std::max(120, m_pageTitle->width())));
  }
}

void FillSheet::placeOnce() {
  if (m_placed)
    return;
  // Set before fitHeight is called, which would return at once otherwise.
  m_placed = true;
  // Measured on the first show and kept; later height changes are worked out against this same
  // area.
  m_area = ownerArea();
  setFixedWidth(widthIn(m_area, kMaxWidth));
  // As tall as the content, but never taller than the window: the body scrolls instead.
  fitHeight();
}

// Takes a prepared sheet if there is one and makes a new one if not. Either way the sheet has its
// prompt before it opens. After the wait the sheet is not touched again, and the result comes from
// the outcome, which gives deny if nothing was chosen.
QCoro::Task<FillChoice> showFillSheet(QWidget *context, FillPrompt prompt, FillCodeEntry codeEntry,
                                      FillSheet *prepared) {
  FillSheet *sheet = prepared;
  if (sheet)
    sheet->take(std::move(prompt), codeEntry);
  else
    sheet = new FillSheet(std::move(prompt), codeEntry);
  // Kept apart from the sheet, which may be gone (with its window) when the wait ends.
  const std::shared_ptr<const FillSheetOutcome> outcome = sheet->outcome();
  co_await sheet->open(context);
  co_return outcome->choice();
}

} // namespace tallowmark::fill
