/*
 * Takes a signing or sign-in request from approval to answer, and manages the signature that goes
 * with it. The request button and the paste button both lead to handle(), which asks for
 * confirmation, ensures an identity, sends the answer and records it. m_busy, m_result and the
 * account members hold the page's state; refresh() turns them into banner text and button states,
 * so it has to run after they change. The card is separate and follows the settings through
 * rebuildCard(). Coroutines keep a QPointer to the page and test it after waiting, before touching
 * members again.
 */
#include "DocumentSigningExperimentPage.h"

#include "ExperimentParts.h"
#include "RequestIngestPage.h"
#include "SignaturePadPage.h"
#include "SignaturePreview.h"

#include "activity/ActivityStore.h"
#include "base/ErrorText.h"
#include "identity/IdentityController.h"
#include "lock/ConfirmActionAuth.h"
#include "notify/NotificationService.h"
#include "settings/SettingsController.h"
#include "signin/DocumentSigning.h"
#include "signin/RpIdentity.h"
#include "signin/SignInAuthorize.h"
#include "signin/SignatureImages.h"
#include "ui/ErrorSnack.h"
#include "ui/Icons.h"
#include "ui/MessageBarHost.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/WidgetSwap.h"
#include "ui/widgets/BusyIndicator.h"
#include "ui/widgets/FormColumn.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <optional>

namespace tallowmark {

namespace {

SettingsController &settings() {
  return SettingsController::instance();
}

} // namespace

DocumentSigningExperimentPage::DocumentSigningExperimentPage(std::optional<LoginRequest> request,
                                                             std::function<void()> done, QWidget *parent)
    : QWidget(parent), m_request(std::move(request)), m_done(std::move(done)) {
  setObjectName(QStringLiteral("documentSigningPage"));
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  m_form = new FormColumn;
  outer->addWidget(m_form);

  m_cardContent = new QWidget;
  m_cardLayout = new QVBoxLayout(m_cardContent);
  m_cardLayout->setContentsMargins(0, 0, 0, 0);
  m_cardLayout->setSpacing(10);

  m_status = new ResultBanner(ResultKind::info, QString());
  m_status->setObjectName(QStringLiteral("signingStatus"));

  m_form->addWidget(new ExperimentHeader);
  m_form->addWidget(new ExperimentCard(m_cardContent));
  m_form->addWidget(m_status);
  // Without a request both m_requestButton and m_requestBusy stay null, which is why refresh()
  // tests the button before using either.
  if (m_request) {
    const bool sign = m_request->isSign();
    m_requestButton =
        new QPushButton(sign ? QStringLiteral("Sign document") : QStringLiteral("Approve sign-in"));
    m_requestButton->setObjectName(QStringLiteral("signingRequestButton"));
    m_requestButton->setFixedHeight(50);
    setButtonKind(m_requestButton, ButtonKind::filled);
    m_requestButton->setIcon(glyphIcon(sign ? IconKind::pen : IconKind::verifiedUser, Tone::onAccent, 18));
    m_form->addWidget(m_requestButton);
    // The returned task is dropped here and in the other click handlers. A QCoro task starts at
    // once and runs on without its handle, so the work is not cancelled.
    connect(m_requestButton, &QPushButton::clicked, this, [this] { handlePending(); });
    m_requestBusy = new ButtonBusy(m_requestButton);
  }
  const RequestIngestAction ingest = requestIngestAction();
  m_paste = new QPushButton(ingest.icon, ingest.label);
  m_paste->setObjectName(QStringLiteral("signingPaste"));
  m_paste->setFixedHeight(46);
  setButtonKind(m_paste, ButtonKind::tonal);
  setTone(m_paste, Tone::accent);
  m_form->addWidget(m_paste);
  m_delete = new DeleteRpIdentityButton;
  m_form->addWidget(m_delete);
  connect(m_paste, &QPushButton::clicked, this, [this] { obtainAndHandle(); });
  connect(m_delete, &QPushButton::clicked, this, [this] { deleteIdentity(); });

  // The card shows the saved signature and offers initials from the name.
  m_settingsWatch =
      connect(&settings(), &SettingsController::changed, this, [this](const SettingsFields &fields) {
        // Other settings leave the card alone. A rebuild replaces the initials field, so a
        // needless one would take the cursor away from someone typing there.
        if (fields.any({SettingsField::signaturePng, SettingsField::displayName}))
          rebuildCard();
      });
  // These come last because refresh() uses the banner and the buttons made above. The first
  // refresh() runs with m_hasAccount false and hides the delete button; checkAccount() refreshes
  // again once it knows more.
  rebuildCard();
  refresh();
  checkAccount();
}

void DocumentSigningExperimentPage::showEvent(QShowEvent *e) {
  QWidget::showEvent(e);
  // Only the first show moves the focus, so coming back to the page leaves it where the user put
  // it. Without a request there is no button to focus.
  if (!m_request || m_focusedOnce)
    return;
  m_focusedOnce = true;
  // The request is what the page was opened for: its button takes the keyboard.
  QTimer::singleShot(0, m_requestButton, [button = QPointer<QPushButton>(m_requestButton)] {
    if (button)
      button->setFocus(Qt::OtherFocusReason);
  });
}

DocumentSigningExperimentPage::~DocumentSigningExperimentPage() {
  // Ends the settings signal while this is still a complete page. Qt's automatic disconnect comes
  // only in the QObject destructor, after the members used by rebuildCard() are gone.
  disconnect(m_settingsWatch);
}

void DocumentSigningExperimentPage::rebuildCard() {
  // Replaced whole on every settings change: the preview and the rows follow the stored value.
  // The old widgets leave the page at once (one of them may be running the click that got here)
  // and are deleted later.
  while (QLayoutItem *item = m_cardLayout->takeAt(0)) {
    if (QWidget *w = item->widget())
      discardLater(w);
    // The button row and the initials row are nested layouts, and their widgets belong to the page
    // rather than to the row, so they have to be taken out one by one. One level is enough, since
    // the rows hold only widgets.
    if (QLayout *l = item->layout()) {
      while (QLayoutItem *inner = l->takeAt(0)) {
        if (inner->widget())
          discardLater(inner->widget());
        delete inner;
      }
    }
    // takeAt() passes ownership to the caller. For a nested row the item is the layout itself, so
    // this deletes the emptied row as well.
    delete item;
  }
  const SettingsController &s = settings();
  auto *heading = new QLabel(QStringLiteral("Your signature"));
  heading->setObjectName(QStringLiteral("signingCardHeading"));
  setTextRole(heading, TextRole::subheading, Tone::primary);
  auto *note =
      new QLabel(QStringLiteral("Placed into the document field each time you approve a signing request. "
                                "Stored only on this device."));
  note->setWordWrap(true);
  setTextRole(note, TextRole::caption, Tone::secondary);
  m_cardLayout->addWidget(heading);
  m_cardLayout->addWidget(note);
  m_cardLayout->addWidget(new SignaturePreview(s.signaturePng, 110));

  auto *row = new QHBoxLayout;
  row->setSpacing(10);
  auto *adopt = new QPushButton(s.hasSignature() ? QStringLiteral("Replace signature")
                                                 : QStringLiteral("Add your signature"));
  adopt->setObjectName(QStringLiteral("signingAdopt"));
  adopt->setFixedHeight(44);
  adopt->setIcon(glyphIcon(IconKind::pen, Tone::onAccent, 18));
  setButtonKind(adopt, ButtonKind::filled);
  row->addWidget(adopt, 1);
  connect(adopt, &QPushButton::clicked, this, [this] { adoptSignature(); });
  if (s.hasSignature()) {
    auto *remove = new QPushButton(QStringLiteral("Remove"));
    remove->setObjectName(QStringLiteral("signingRemove"));
    remove->setFixedHeight(44);
    remove->setIcon(glyphIcon(IconKind::deleteOutline, Tone::danger, 18));
    setButtonKind(remove, ButtonKind::tonal);
    setTone(remove, Tone::danger);
    row->addWidget(remove);
    connect(remove, &QPushButton::clicked, this, [this] { clearSignature(); });
  }
  m_cardLayout->addLayout(row);

  // The initials row exists only while no signature is stored, matching signatureImageFor(), which
  // looks at initials only in that case.
  if (!s.hasSignature()) {
    auto *initialsRow = new QHBoxLayout;
    auto *initialsNote = new QLabel(QStringLiteral("Until you add one, your initials are used:"));
    initialsNote->setWordWrap(true);
    setTextRole(initialsNote, TextRole::caption, Tone::secondary);
    // Starts from m_initials, which outlives the field, so a rebuild after a name change keeps
    // what was typed. The placeholder shows the initials taken from the name but is never copied
    // into m_initials.
    auto *field = new QLineEdit(m_initials);
    field->setObjectName(QStringLiteral("signingInitials"));
    field->setMaxLength(4);
    field->setAlignment(Qt::AlignCenter);
    field->setFixedWidth(76);
    field->setPlaceholderText(initialsFrom(s.displayName));
    field->setInputMethodHints(Qt::ImhUppercaseOnly);
    setTextRole(field, TextRole::bodyStrong);
    connect(field, &QLineEdit::textChanged, this, [this](const QString &text) { m_initials = text; });
    initialsRow->addWidget(initialsNote, 1);
    initialsRow->addWidget(field);
    m_cardLayout->addLayout(initialsRow);
    m_initialsField = field;
  } else {
    m_initialsField = nullptr;
  }
}

// Brings the widgets in line with the state members and can be called at any time after
// construction. The last result takes precedence in the banner; without one the text describes the
// pending request, or the lack of one.
void DocumentSigningExperimentPage::refresh() {
  if (m_result) {
    m_status->set(m_result->kind, m_result->message, m_result->title);
  } else {
    const SigningStatusText text = signingStatusText(m_request);
    m_status->set(ResultKind::info, text.message, text.title);
  }
  if (m_requestButton) {
    m_requestButton->setEnabled(!m_busy);
    const QString label =
        m_request->isSign() ? QStringLiteral("Sign document") : QStringLiteral("Approve sign-in");
    // While busy a spinner stands in for the label and its icon.
    if (!m_busy) {
      // The spinner stops before the label is written, so the label set here is the one that
      // stays.
      m_requestBusy->setActive(false);
      m_requestButton->setText(label);
    } else if (!m_requestBusy->active()) {
      // The label is in place before the spinner takes over. Further refreshes while busy skip
      // this branch and leave the running spinner undisturbed.
      m_requestButton->setText(label);
      m_requestBusy->setActive(true);
    }
  }
  m_paste->setEnabled(!m_busy);
  m_delete->setVisible(m_hasAccount);
  m_form->column()->adjustSize();
}

// Finds the first identity with the relying-party purpose and counts it as an account only if it
// has a log. An identity without one still sets m_accountId, but m_hasAccount stays false and the
// delete button hidden. A log that cannot be read is treated like a missing one.
QCoro::Task<void> DocumentSigningExperimentPage::checkAccount() {
  QPointer<DocumentSigningExperimentPage> self(this);
  const std::optional<IdentityRecord> record =
      IdentityController::instance().firstWithPurpose(QString::fromLatin1(kRpPurpose));
  bool hasLog = false;
  if (record) {
    const QString dir = IdentityController::instance().dirForId(record->id);
    try {
      hasLog = co_await hasRpLog(dir);
    } catch (const std::exception &) {
      hasLog = false;
    }
  }
  if (!self)
    co_return;
  m_accountId = record ? std::optional<QString>(record->id) : std::nullopt;
  m_hasAccount = hasLog;
  refresh();
}

// Does nothing without a request or while another is being handled. The request and m_done are
// copied into locals, because the page may be destroyed while handle() is waiting.
QCoro::Task<void> DocumentSigningExperimentPage::handlePending() {
  if (!m_request || m_busy)
    co_return;
  const LoginRequest request = *m_request;
  const QString source = QStringLiteral("Request");
  const std::function<void()> done = m_done;
  co_await handle(request, source, done);
}

QCoro::Task<void> DocumentSigningExperimentPage::obtainAndHandle() {
  if (m_busy)
    co_return;
  QPointer<DocumentSigningExperimentPage> self(this);
  QWidget *context = this;
  const std::optional<LoginRequest> request = co_await obtainRequest(context, RequestPurpose::sign);
  // Empty when no request was obtained; the page then stays as it was, including an earlier
  // result.
  if (!self || !request)
    co_return;
  const LoginRequest pasted = *request;
  const QString source = QStringLiteral("Pasted");
  // An empty function: handle() tests it before calling, so a pasted request never completes the
  // one the page was opened with.
  const std::function<void()> none;
  co_await handle(pasted, source, none);
}

QCoro::Task<QString> DocumentSigningExperimentPage::signatureImage() {
  const QString typed = m_initials;
  const QString image = co_await signatureImageFor(typed);
  co_return image;
}

// A stored signature wins and the typed initials are then ignored. Otherwise initialsForImage()
// settles the text from the typed initials and the display name, and that text is rendered as a
// PNG. The initials come by value, so the coroutine frame holds its own copy while it waits.
QCoro::Task<QString> DocumentSigningExperimentPage::signatureImageFor(QString typedInitials) {
  const SettingsController &s = settings();
  if (s.hasSignature())
    co_return s.signaturePng;
  const QString initials = initialsForImage(typedInitials, s.displayName);
  const QString image = co_await renderTextSignaturePng(initials, false, 68);
  co_return image;
}

// Handles one request from confirmation to result. The arguments are taken by value so that they
// live in the coroutine frame after the caller or the page has gone. The paths that end with the
// page still there clear m_busy and refresh; otherwise its buttons would stay disabled.
QCoro::Task<void> DocumentSigningExperimentPage::handle(LoginRequest request, QString source,
                                                        std::function<void()> done) {
  QPointer<DocumentSigningExperimentPage> self(this);
  // Kept for the case where the page closes during confirmation and m_initials can no longer be
  // read.
  const QString typedAtStart = m_initials;
  m_busy = true;
  // Removes the previous outcome, so the banner shows the status text while this request runs, and
  // also after a refusal.
  m_result.reset();
  refresh();

  QWidget *context = this;
  const QString reason = signingConfirmReason(request);
  bool confirmed = false;
  try {
    confirmed = co_await confirmActionAuth(context, reason);
  } catch (...) {
    // A confirmation that throws counts as a refusal. Nothing has been sent or logged at this
    // point, and no error is shown.
    confirmed = false;
  }
  if (!confirmed) {
    if (self) {
      m_busy = false;
      refresh();
    }
    co_return;
  }

  // From here on the calls finish even when the page has gone: the website gets its answer and
  // the history its entry.
  std::optional<QString> failure;
  // Declared outside the try because the success path below still needs its id.
  RpIdentity identity;
  try {
    identity = co_await ensureRpIdentity();
    if (request.isSign()) {
      // Initials edited during the confirmation still count: the current text is used while the
      // page exists, the copy from the start otherwise.
      const QString typed = self ? self->m_initials : typedAtStart;
      const std::optional<QString> image = co_await signatureImageFor(typed);
      const QString dir = identity.dir;
      // Delivery comes before the history entry. If authorize() throws, the catch below takes over
      // and no signing is recorded.
      co_await authorize(dir, request, image);
      const SignEvent event = signEventFor(request, source);
      co_await ActivityStore::instance().addSign(event);
      // Started, not awaited: the notification never holds up or fails the signing.
      NotificationService::instance().showSigning(event.title);
    } else {
      const QString dir = identity.dir;
      co_await authorize(dir, request);
      co_await logAuthEvent(request, AuthStatus::approved, source);
    }
  } catch (const std::exception &e) {
    failure = errorText(e);
  } catch (...) {
    failure = QStringLiteral("Unexpected error");
  }

  // The catch blocks only note the message, because C++ does not allow co_await inside a handler;
  // the failed sign-in is logged here instead. A failed signing gets no history entry, only the
  // error in the banner.
  if (failure) {
    if (!request.isSign()) {
      try {
        co_await logAuthEvent(request, AuthStatus::failed, source);
      } catch (const std::exception &) {
        // The failure shown below matters more than a history entry that could not be saved.
      }
    }
    if (self) {
      m_result = Result{ResultKind::error, *failure, signingErrorTitle(request)};
      m_busy = false;
      refresh();
    }
    co_return;
  }
  if (!self)
    co_return;
  // ensureRpIdentity() has supplied an identity, so the delete button can appear without another
  // checkAccount().
  m_hasAccount = true;
  m_accountId = identity.id;
  m_result = Result{ResultKind::success, signingSuccessMessage(request), signingSuccessTitle(request)};
  m_busy = false;
  refresh();
  // Runs last, when the page already shows the success and is no longer busy. A failure or a
  // refusal returns earlier, so the pending request is not reported as done.
  if (done)
    done();
}

// Stores a newly captured signature. Cancelling leaves the old one in place, as the settings are
// touched only when there is data. The card is not rebuilt here: that happens when the settings
// report a change to signaturePng.
QCoro::Task<void> DocumentSigningExperimentPage::adoptSignature() {
  QPointer<DocumentSigningExperimentPage> self(this);
  QWidget *context = this;
  const std::optional<QString> data = co_await captureSignature(context);
  if (!self || !data)
    co_return;
  const QString value = *data;
  if (const std::optional<StoreError> failed =
          settings().mutate([value](SettingsController &s) { s.signaturePng = value; }))
    showErrorSnack(this, failed->userText());
  else
    showMessageBar(this, QStringLiteral("Signature saved"));
}

void DocumentSigningExperimentPage::clearSignature() {
  // Copied before the clear, since Undo writes this value back. The Undo action captures only the
  // string and not the page, so it works after the page has closed.
  const QString before = settings().signaturePng;
  settings().mutate([](SettingsController &s) { s.signaturePng.clear(); });
  QPointer<DocumentSigningExperimentPage> self(this);
  if (MessageBarHost *host = MessageBarHost::of(this))
    host->showBarWithAction(QStringLiteral("Signature removed"), QStringLiteral("Undo"), [before] {
      SettingsController::instance().mutate([before](SettingsController &s) { s.signaturePng = before; });
    });
}

QCoro::Task<void> DocumentSigningExperimentPage::deleteIdentity() {
  if (!m_accountId)
    co_return;
  QPointer<DocumentSigningExperimentPage> self(this);
  // The id is fixed before the dialog opens, so the identity removed is the one known when the
  // user clicked, even if m_accountId changes meanwhile.
  const QString id = *m_accountId;
  QWidget *context = this;
  const bool yes = co_await confirmDeleteRpIdentity(context);
  if (!self || !yes)
    co_return;
  std::optional<QString> failure;
  try {
    co_await IdentityController::instance().remove(id);
  } catch (const std::exception &e) {
    failure = errorText(e);
  }
  if (!self)
    co_return;
  if (failure) {
    // The account members are left as they are, so the delete button stays and the user can try
    // again.
    showErrorSnack(this, QStringLiteral("Delete failed: ") + *failure);
    co_return;
  }
  m_hasAccount = false;
  m_accountId.reset();
  // A result from the deleted identity would be out of date, so the banner returns to the status
  // text.
  m_result.reset();
  refresh();
  showMessageBar(this, QStringLiteral("Identity deleted from this device."));
}

} // namespace tallowmark
