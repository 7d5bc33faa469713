/*
 * Builds the form on which the user names a new identity, and drives its creation. The fields
 * write their text into a shared IdentitySetupModel, and the model's changed signal runs
 * refresh(), which sets the button, banners, spinner and enabled state from what the model holds.
 * Submitting starts a coroutine that waits for the model, then finishes the page with the result
 * or moves the focus to the field to mend. openIdentitySetup() wraps this for callers: it pushes
 * the page on a navigator and turns its answer into an optional result. The page can be destroyed
 * during the wait, so the coroutine holds its own share of the model.
 */
#include "IdentitySetupPage.h"

#include "base/StartupLog.h"
#include "base/TextHelpers.h"
#include "ui/Icons.h"
#include "ui/Navigator.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"
#include "ui/widgets/BusyIndicator.h"
#include "ui/widgets/FormColumn.h"
#include "ui/widgets/ResultBanner.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextOption>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tallowmark {

// A collapsible section: a header with a leading glyph, a title and a chevron over its content.
class SetupExpander : public QWidget {
public:
  SetupExpander(IconKind glyph, const QString &title, bool open, QWidget *parent)
      : QWidget(parent), m_open(open) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(8);
    m_header = new QToolButton(this);
    m_header->setObjectName(QStringLiteral("expanderHeader"));
    m_header->setAutoRaise(true);
    m_header->setCursor(Qt::PointingHandCursor);
    m_header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The button has no text of its own, since a child label shows the title; without this a
    // screen reader would find no name.
    m_header->setAccessibleName(title);
    auto *row = new QHBoxLayout(m_header);
    row->setContentsMargins(4, 6, 4, 6);
    row->setSpacing(10);
    row->addWidget(new IconView(glyph, 20, Tone::secondary, m_header));
    m_title = new QLabel(title, m_header);
    m_title->setTextFormat(Qt::PlainText);
    row->addWidget(m_title, 1);
    m_chevron = new IconView(IconKind::chevronDown, 18, Tone::secondary, m_header);
    row->addWidget(m_chevron);
    m_header->setMinimumHeight(40);
    outer->addWidget(m_header);
    m_body = new QWidget(this);
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(4, 0, 4, 4);
    m_bodyLayout->setSpacing(8);
    outer->addWidget(m_body);
    // The new state comes from m_open and not from the button, so a click and a call of setOpen()
    // from code cannot get out of step.
    connect(m_header, &QToolButton::clicked, this, [this] { setOpen(!m_open); });
    setTextRole(m_title, TextRole::body);
    // Runs last because it needs both m_body and m_chevron; it gives the section its first
    // visibility and chevron direction.
    setOpen(open);
  }
  QVBoxLayout *body() const { return m_bodyLayout; }
  bool isOpen() const { return m_open; }
  // The one place that changes the open state: flag, visibility and chevron change together.
  // Calling it with the current state does no harm, which focusFieldToFix() relies on.
  void setOpen(bool open) {
    m_open = open;
    m_body->setVisible(open);
    m_chevron->setKind(open ? IconKind::chevronDown : IconKind::chevronRight);
  }
  QToolButton *header() const { return m_header; }

private:
  bool m_open;
  QToolButton *m_header;
  QLabel *m_title;
  IconView *m_chevron;
  // Collapsing hides this widget and destroys nothing, so the fields inside keep their text and
  // still count at submit.
  QWidget *m_body;
  QVBoxLayout *m_bodyLayout;
};

namespace {

QLabel *fieldLabel(const QString &text, const QString &name, QWidget *parent) {
  auto *l = new QLabel(text, parent);
  l->setObjectName(name);
  // Plain text keeps Qt from guessing: a text that looks like markup is shown as written.
  l->setTextFormat(Qt::PlainText);
  return l;
}

QLabel *noteLabel(const QString &text, const QString &name, QWidget *parent) {
  auto *l = fieldLabel(text, name, parent);
  l->setWordWrap(true);
  return l;
}

// A monospaced field between minLines and maxLines high.
QPlainTextEdit *monoField(const QString &name, int minLines, int maxLines, QWidget *parent) {
  auto *f = new QPlainTextEdit(parent);
  f->setObjectName(name);
  // Tab moves on to the next control, as in the one-line name field, instead of entering a tab
  // character.
  f->setTabChangesFocus(true);
  f->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // An address or a request has few spaces: it wraps where the line ends.
  f->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setLineBounds(f, minLines, maxLines);
  return f;
}

} // namespace

IdentitySetupPage::IdentitySetupPage(QString purpose, bool allowRequest, QWidget *parent)
    : Page(QStringLiteral("Set up your identity"), new FormColumn, parent) {
  setObjectName(QStringLiteral("identitySetupPage"));
  // The model has to exist before the fields are built, because the bootstrap field takes its
  // first text from it and the signal handlers below use it.
  m_model = std::make_shared<IdentitySetupModel>(std::move(purpose), allowRequest);
  // The cast is not checked at run time; it holds because the constructor hands Page a FormColumn
  // as its body.
  auto *form = static_cast<FormColumn *>(body());
  QWidget *col = form->column();

  m_intro =
      noteLabel(QStringLiteral("Your Tallowmark identity is what you sign with. Its keys and provenance log "
                               "are generated on this device — no server ever holds your secret keys."),
                QStringLiteral("setupIntro"), col);
  form->addWidget(m_intro);

  m_nameLabel = fieldLabel(QStringLiteral("Name"), QStringLiteral("setupNameLabel"), col);
  m_name = new QLineEdit(col);
  m_name->setObjectName(QStringLiteral("setupName"));
  m_name->setPlaceholderText(QStringLiteral("e.g. your name, or \"Work\""));
  m_name->setAccessibleName(QStringLiteral("Name"));
  m_name->setMinimumHeight(36);
  m_nameNote = noteLabel(QStringLiteral("Shown to contacts you message. You can change it later."),
                         QStringLiteral("setupNameNote"), col);
  auto *nameBox = new QWidget(col);
  auto *nameLayout = new QVBoxLayout(nameBox);
  nameLayout->setContentsMargins(0, 4, 0, 0);
  nameLayout->setSpacing(4);
  nameLayout->addWidget(m_nameLabel);
  nameLayout->addWidget(m_name);
  nameLayout->addWidget(m_nameNote);
  form->addWidget(nameBox);
  // Typing goes one way, from the field to the model. refresh() does not write the text back, so
  // it cannot disturb the cursor.
  connect(m_name, &QLineEdit::textChanged, this, [this](const QString &t) { m_model->setName(t); });
  connect(m_name, &QLineEdit::returnPressed, this, &IdentitySetupPage::submit);

  // Without a request the section is not built and its pointers stay null, as the header sets
  // them. restyle(), refresh() and focusFieldToFix() test for that, and new code that uses these
  // members has to do the same.
  if (allowRequest) {
    m_requestSection =
        new SetupExpander(IconKind::paste, QStringLiteral("I have a request from a website"), true, col);
    m_requestSection->setObjectName(QStringLiteral("setupRequestSection"));
    m_requestHint = noteLabel(
        QStringLiteral(
            "If a website asked you to sign with Tallowmark, click \"Copy request\" under its QR code "
            "and paste it here. You'll review it as soon as your identity is ready."),
        QStringLiteral("setupRequestHint"), m_requestSection);
    m_requestLabel = fieldLabel(QStringLiteral("Request (optional)"), QStringLiteral("setupRequestLabel"),
                                m_requestSection);
    m_request = monoField(QStringLiteral("setupRequest"), 2, 4, m_requestSection);
    m_request->setAccessibleName(QStringLiteral("Request (optional)"));
    // Created empty and hidden; refresh() fills and shows it once the model holds a pending
    // request.
    m_requestBanner = new ResultBanner(ResultKind::info, QString(), QString(), m_requestSection);
    m_requestBanner->setObjectName(QStringLiteral("setupRequestBanner"));
    m_requestBanner->hide();
    m_requestSection->body()->addWidget(m_requestHint);
    m_requestSection->body()->addWidget(m_requestLabel);
    m_requestSection->body()->addWidget(m_request);
    m_requestSection->body()->addWidget(m_requestBanner);
    form->addWidget(m_requestSection);
    connect(m_request, &QPlainTextEdit::textChanged, this,
            [this] { m_model->setRequestText(m_request->toPlainText()); });
  }

  m_networkSection = new SetupExpander(IconKind::hub, QStringLiteral("Network (advanced)"), false, col);
  m_networkSection->setObjectName(QStringLiteral("setupNetworkSection"));
  m_bootstrapLabel = fieldLabel(QStringLiteral("Bootstrap peer (multiaddr)"),
                                QStringLiteral("setupBootstrapLabel"), m_networkSection);
  m_bootstrap = monoField(QStringLiteral("setupBootstrap"), 1, 2, m_networkSection);
  m_bootstrap->setAccessibleName(QStringLiteral("Bootstrap peer (multiaddr)"));
  // Filled before textChanged is connected below, so showing the model's own value does not count
  // as an edit and is not written back to the model.
  m_bootstrap->setPlainText(m_model->bootstrap());
  m_bootstrapNote =
      noteLabel(QStringLiteral("Leave as is to publish to the Tallowmark network. Clear it to create a "
                               "local-only identity."),
                QStringLiteral("setupBootstrapNote"), m_networkSection);
  setLineBounds(m_bootstrapNote, 1, 2);
  m_networkSection->body()->addWidget(m_bootstrapLabel);
  m_networkSection->body()->addWidget(m_bootstrap);
  m_networkSection->body()->addWidget(m_bootstrapNote);
  form->addWidget(m_networkSection);
  connect(m_bootstrap, &QPlainTextEdit::textChanged, this,
          [this] { m_model->setBootstrap(m_bootstrap->toPlainText()); });

  m_error =
      new ResultBanner(ResultKind::error, QString(), QStringLiteral("Couldn't create the identity"), col);
  m_error->setObjectName(QStringLiteral("setupError"));
  m_error->hide();
  form->addWidget(m_error);

  m_submit = new QPushButton(col);
  m_submit->setObjectName(QStringLiteral("setupSubmit"));
  m_submit->setFixedHeight(48);
  m_submit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  m_submit->setIconSize(QSize(18, 18));
  m_submit->setCursor(Qt::PointingHandCursor);
  form->addWidget(m_submit);
  connect(m_submit, &QPushButton::clicked, this, &IdentitySetupPage::submit);

  // Created stopped; refresh() starts and stops it with the model's busy state. At 80 ms a turn
  // the arc moves on about twelve times a second.
  m_spinner = new QTimer(this);
  m_spinner->setInterval(80);
  connect(m_spinner, &QTimer::timeout, this, [this] {
    ++m_spinnerStep;
    updateButtonIcon();
  });

  // A running submit may keep the model alive after the page is gone. With the page as receiver,
  // Qt drops this connection when the page is destroyed, so a late signal does not reach it.
  connect(m_model.get(), &IdentitySetupModel::changed, this, &IdentitySetupPage::refresh);
  // Both calls need the finished controls: restyle() touches the labels, fields and button, and
  // refresh() also uses the error banner, the network header and the timer. Keep them at the end.
  restyle();
  refresh();
}

void IdentitySetupPage::restyle() {
  setTextRole(m_intro, TextRole::body, Tone::secondary);
  // With allowRequest false, m_requestLabel is null here, as are m_requestHint and m_request in
  // the two loops below; the tests skip them.
  for (QLabel *l : {m_nameLabel, m_bootstrapLabel, m_requestLabel})
    if (l)
      setTextRole(l, TextRole::caption);
  for (QLabel *l : {m_nameNote, m_bootstrapNote, m_requestHint})
    if (l)
      setTextRole(l, TextRole::caption, Tone::secondary);
  for (QPlainTextEdit *f : {m_request, m_bootstrap})
    if (f)
      setTextRole(f, TextRole::mono);
  setButtonKind(m_submit, ButtonKind::filled);
  // The button's icon is drawn in a tone of the palette, so it is made again along with the other
  // styles.
  updateButtonIcon();
}

// Called on each timer tick as well as from refresh() and restyle(), so it changes the icon and
// leaves text and enabled state alone.
void IdentitySetupPage::updateButtonIcon() {
  if (m_model->busy())
    m_submit->setIcon(BusyIndicator::frame(m_spinnerStep, Tone::onAccent, 18));
  else
    m_submit->setIcon(glyphIcon(IconKind::key, Tone::onAccent, 18));
}

// Brings the controls in line with the model and can run at any time, any number of times. It
// keeps no state of its own between calls, so a new model state needs handling here and not in the
// places that cause it.
void IdentitySetupPage::refresh() {
  const bool busy = m_model->busy();
  const auto &request = m_model->pendingRequest();
  if (m_requestBanner) {
    // The banner follows the parsed request, not the raw text: text that gives no pending request
    // shows no banner. A signing request is titled "Signature request from" and the party's name,
    // any other "Sign-in request from".
    m_requestBanner->setVisible(request.has_value());
    if (request)
      m_requestBanner->set(
          ResultKind::info,
          QStringLiteral("You'll review it after setup. Nothing is signed without your approval."),
          (request->isSign() ? QStringLiteral("Signature request from ")
                             : QStringLiteral("Sign-in request from ")) +
              plainText(request->rp()));
  }
  const auto &error = m_model->error();
  // An error that is gone from the model hides the banner, which then keeps its old words unseen
  // until the next error replaces them.
  m_error->setVisible(error.has_value());
  if (error)
    m_error->set(ResultKind::error, *error, QStringLiteral("Couldn't create the identity"));
  if (busy)
    // A button reads "&" as the mark of its shortcut letter.
    m_submit->setText(
        IdentitySetupModel::stepLabel(m_model->step()).replace(QLatin1Char('&'), QLatin1String("&&")));
  else
    m_submit->setText(request ? QStringLiteral("Create identity && review request")
                              : QStringLiteral("Create identity"));
  // Disabling the button stops a second click; submit() tests the busy state again for its other
  // callers.
  m_submit->setEnabled(!busy);
  // While busy nothing of the form takes input and the page cannot be left.
  for (QWidget *w :
       QList<QWidget *>{m_name, m_request, m_bootstrap,
                        m_requestSection ? m_requestSection->header() : nullptr, m_networkSection->header()})
    if (w)
      w->setEnabled(!busy);
  // The back button is found by its object name, so renaming it would leave it enabled during a
  // submit without any message. A page that has none is accepted.
  if (auto *back = findChild<QWidget *>(QStringLiteral("pageBack")))
    back->setEnabled(!busy);
  // start() on a running timer begins its interval again. Were it called on each refresh, changes
  // coming less than 80 ms apart would hold the arc still.
  if (busy && !m_spinner->isActive())
    m_spinner->start();
  else if (!busy)
    m_spinner->stop();
  updateButtonIcon();
}

// The back button is disabled while busy, and this closes the other way out: Escape is taken here
// and does not get to Page. Other keys, and Escape when idle, go on as usual.
void IdentitySetupPage::keyPressEvent(QKeyEvent *e) {
  if (e->key() == Qt::Key_Escape && m_model->busy()) {
    e->accept();
    return;
  }
  Page::keyPressEvent(e);
}

void IdentitySetupPage::showEvent(QShowEvent *e) {
  Page::showEvent(e);
  // Only the first showing moves the focus. When the page is shown again, for instance after
  // another page covered it, the focus is left where the user had it.
  if (!m_focusedOnce) {
    m_focusedOnce = true;
    // A zero timer runs once control is back in the event loop, so the focus is set after the
    // current show handling. With m_name as the context the call is dropped if the field is
    // destroyed first.
    QTimer::singleShot(0, m_name, [name = QPointer<QLineEdit>(m_name)] {
      if (!name)
        return;
      name->setFocus(Qt::OtherFocusReason);
      // From here on typed keys reach the name.
      qCDebug(lcStartup) << "set-up: name field focused";
    });
  }
}

// After a refusal or a failure the keyboard goes back to the field to mend, so that Return
// submits again from there.
void IdentitySetupPage::focusFieldToFix() {
  // The request is at fault when the field holds more than white space and the model still got no
  // pending request from it. An empty field is fine, as the request is optional; in that case, and
  // for failures with another cause, the name gets the focus.
  const bool badRequest =
      m_request && !m_model->requestText().trimmed().isEmpty() && !m_model->pendingRequest();
  QWidget *field = badRequest ? static_cast<QWidget *>(m_request) : m_name;
  // The user may have collapsed the section. It is opened first, so that the focus goes to a field
  // that can be seen.
  if (badRequest && m_requestSection)
    m_requestSection->setOpen(true);
  field->setFocus(Qt::OtherFocusReason);
}

// Button, Return and outside callers all come through here. The busy test keeps one submit running
// at a time; the coroutine itself has no such test.
void IdentitySetupPage::submit() {
  if (m_model->busy())
    return;
  // The task is not awaited: a QCoro task starts at once and runs on after this call returns, so
  // nothing here learns how it ended.
  runSubmit();
}

// Awaits the model's submit and then acts on the page. After the co_await nothing may touch a
// member before self has been tested, since the page can be gone by then.
QCoro::Task<void> IdentitySetupPage::runSubmit() {
  QPointer<IdentitySetupPage> self(this);
  // Lets the model ask, during its own waits, whether the page still exists. It captures the
  // guarded pointer by value and so stays valid after the page is destroyed.
  const std::function<bool()> shown = [self] { return !self.isNull(); };
  // This copy lives in the coroutine's frame and keeps the model alive until submit() ends, even
  // if the page and its own share go first.
  const std::shared_ptr<IdentitySetupModel> model = m_model;
  const std::optional<IdentitySetupResult> result = co_await model->submit(shown);
  if (!self)
    co_return;
  // No result has two meanings: with an error set, the page stays open for another try; without
  // one, there is nothing to tell and the focus stays where it is.
  if (!result) {
    if (model->error())
      self->focusFieldToFix();
    co_return;
  }
  // The result travels to openIdentitySetup() inside a QVariant, which is why the header declares
  // it as a metatype.
  self->finish(QVariant::fromValue(*result));
}

QCoro::Task<std::optional<IdentitySetupResult>> openIdentitySetup(QWidget *context, QString purpose,
                                                                  bool allowRequest) {
  // The navigator nearest to the context wins, and the application's own is the fallback, so a
  // null context is allowed. With neither, the caller gets the same empty answer as when the user
  // leaves.
  Navigator *nav = context ? Navigator::of(context) : nullptr;
  if (!nav)
    nav = navigatorKey().navigator();
  if (!nav)
    co_return std::nullopt;
  auto *page = new IdentitySetupPage(std::move(purpose), allowRequest);
  const QVariant result = co_await nav->push(page);
  // Leaving the page without a result gives a variant that does not hold an IdentitySetupResult.
  // The test turns that into nullopt, where value() alone would return a default-made result that
  // looks real.
  if (!result.canConvert<IdentitySetupResult>())
    co_return std::nullopt;
  co_return result.value<IdentitySetupResult>();
}

} // namespace tallowmark
