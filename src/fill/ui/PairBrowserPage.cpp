/*
 * Walks the user through pairing a browser in two steps shown in one column: enter a code, then
 * check the digits, name the browser and confirm. Parsing a code stores an offer, and having an
 * offer is what shows the second step. The digits are then computed from the offer and the chosen
 * identity, and Pair stays disabled until they exist. State changes end in refresh(), which
 * derives the widgets' state from the members. The longer steps are coroutines, so they look again
 * whether the page still exists after waiting.
 */
#include "fill/ui/PairBrowserPage.h"

#include "base/ErrorText.h"
#include "fill/FillIdentity.h"
#include "fill/FillService.h"
#include "fill/UriParser.h"
#include "fill/VaultEntry.h"

#include "base/TextHelpers.h"
#include "identity/IdentityController.h"
#include "lock/ConfirmActionAuth.h"
#include "ui/Icons.h"
#include "ui/MessageBarHost.h"
#include "ui/Navigator.h"
#include "ui/Style.h"
#include "ui/widgets/DropDown.h"
#include "ui/widgets/FormColumn.h"
#include "ui/widgets/ResultBanner.h"

#include <QClipboard>
#include <QComboBox>
#include <QDebug>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace tallowmark {

namespace {

// Browser names, relays and nicknames can end up in such labels. Plain text format shows any
// markup in them as typed, where a QLabel would otherwise detect and render it.
QLabel *textLabel(const QString &text, const QString &name = QString(), TextRole role = TextRole::body,
                  Tone tone = Tone::primary) {
  auto *label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  if (!name.isEmpty())
    label->setObjectName(name);
  setTextRole(label, role, tone);
  return label;
}

QString relayHost(const QString &relay) {
  const std::optional<fill::ParsedUri> uri = fill::parseUri(relay);
  // A relay that does not parse, or has no host, is shown whole, so the user still sees where the
  // offer points.
  return fill::plainText(uri && !uri->host.isEmpty() ? fill::decodedHost(uri->host) : relay);
}

// The identities that may hold the vault: never one made for a single website.
QList<IdentityRecord> vaultCandidates() {
  QList<IdentityRecord> out;
  for (const IdentityRecord &r : IdentityController::instance().identities())
    if (!fill::FillIdentity::isRelyingPartyIdentity(r))
      out.append(r);
  return out;
}

QPushButton *button(const QString &text, const QString &name, bool primary) {
  auto *b = makeButton(text, primary ? ButtonKind::filled : ButtonKind::tonal);
  b->setObjectName(name);
  return b;
}

} // namespace

QString PairBrowserPage::splitSas(const QString &sas) {
  // Short strings come back unchanged, so "123" gets no trailing space.
  if (sas.size() <= 3)
    return sas;
  return sas.left(3) + QLatin1Char(' ') + sas.mid(3);
}

PairBrowserPage::PairBrowserPage(fill::FillService &service, QWidget *parent)
    : Page(QStringLiteral("Pair a browser"), new FormColumn, parent), m_service(service) {
  setObjectName(QStringLiteral("pairBrowserPage"));
  // body() is the FormColumn handed to Page above; the cast holds only as long as that stays so.
  auto *form = static_cast<FormColumn *>(body());

  m_step1 = new QWidget;
  m_step1->setObjectName(QStringLiteral("pairStepCode"));
  auto *s1 = new QVBoxLayout(m_step1);
  s1->setContentsMargins(0, 0, 0, 0);
  s1->setSpacing(10);
  s1->addWidget(textLabel(
      QStringLiteral("In the Tallowmark extension popup, copy the pairing code and paste it here.")));
  m_code = new QPlainTextEdit;
  m_code->setObjectName(QStringLiteral("pair-paste"));
  m_code->setPlaceholderText(QStringLiteral("tm-pair:…"));
  setTextRole(m_code, TextRole::mono);
  m_code->setTabChangesFocus(true);
  // The field grows from two to four lines plus 16 pixels: with a line spacing of 20, from 56 to
  // 96.
  const int line = QFontMetrics(roleFont(TextRole::mono)).lineSpacing();
  m_code->setMinimumHeight(line * 2 + 16);
  m_code->setMaximumHeight(line * 4 + 16);
  m_code->installEventFilter(this);
  s1->addWidget(m_code);
  auto *row1 = new QHBoxLayout;
  m_paste = button(QStringLiteral("Paste"), QStringLiteral("pair-paste-button"), false);
  m_continue = button(QStringLiteral("Continue"), QStringLiteral("pair-continue"), true);
  // The returned task is dropped here. A QCoro task starts at once and runs on without its handle,
  // so the work still finishes.
  connect(m_paste, &QPushButton::clicked, this, [this] { pasteAndParse(); });
  connect(m_continue, &QPushButton::clicked, this, [this] { parse(); });
  row1->addWidget(m_paste);
  row1->addStretch(1);
  row1->addWidget(m_continue);
  s1->addLayout(row1);
  form->addWidget(m_step1);

  m_step2 = new QWidget;
  m_step2->setObjectName(QStringLiteral("pairStepConfirm"));
  auto *s2 = new QVBoxLayout(m_step2);
  s2->setContentsMargins(0, 0, 0, 0);
  s2->setSpacing(10);
  m_browser = textLabel(QString(), QStringLiteral("pair-browser"), TextRole::heading);
  s2->addWidget(m_browser);
  m_relay = textLabel(QString(), QStringLiteral("pair-relay"), TextRole::body, Tone::secondary);
  s2->addWidget(m_relay);

  auto *frame = new QWidget;
  frame->setObjectName(QStringLiteral("pairSasBox"));
  setSurface(frame, SurfaceRole::card);
  auto *fb = new QVBoxLayout(frame);
  fb->setContentsMargins(16, 12, 16, 12);
  fb->setSpacing(6);
  fb->addWidget(textLabel(QStringLiteral("After pairing, your browser should show")));
  m_sasLabel = textLabel(QStringLiteral("…"), QStringLiteral("pair-sas"), TextRole::display);
  fb->addWidget(m_sasLabel);
  fb->addWidget(textLabel(QStringLiteral("If it shows a different number, unpair it right away."), {},
                          TextRole::caption, Tone::secondary));
  s2->addWidget(frame);

  s2->addWidget(textLabel(QStringLiteral("Name this browser"), {}, TextRole::caption, Tone::secondary));
  m_name = new QLineEdit;
  m_name->setObjectName(QStringLiteral("pair-label"));
  m_name->setPlaceholderText(QStringLiteral("Work Chrome"));
  connect(m_name, &QLineEdit::returnPressed, this, [this] {
    // Return in the name field bypasses the button, so its enabled state is checked here: digits
    // present and no pairing under way.
    if (m_pair->isEnabled())
      pair();
  });
  s2->addWidget(m_name);

  m_chooserBox = new QWidget;
  auto *cb = new QVBoxLayout(m_chooserBox);
  cb->setContentsMargins(0, 0, 0, 0);
  cb->addWidget(textLabel(QStringLiteral("Passwords belong to"), {}, TextRole::caption, Tone::secondary));
  m_chooser = new DropDown;
  m_chooser->setObjectName(QStringLiteral("pairIdentity"));
  // activated is sent for the user's own picks, not for setCurrentIndex, so filling the box in
  // initIdentity does not start a computation.
  connect(m_chooser, &QComboBox::activated, this,
          [this](int index) { chooseIdentity(m_chooser->itemData(index).toString()); });
  cb->addWidget(m_chooser);
  s2->addWidget(m_chooserBox);

  auto *row2 = new QHBoxLayout;
  m_back = button(QStringLiteral("Back"), QStringLiteral("pair-back"), false);
  m_pair = button(QStringLiteral("Pair"), QStringLiteral("pair-confirm"), true);
  connect(m_back, &QPushButton::clicked, this, [this] { back(); });
  connect(m_pair, &QPushButton::clicked, this, [this] { pair(); });
  row2->addWidget(m_back);
  row2->addStretch(1);
  row2->addWidget(m_pair);
  s2->addLayout(row2);
  form->addWidget(m_step2);

  m_banner = new ResultBanner(ResultKind::error, QString());
  m_banner->setObjectName(QStringLiteral("pairError"));
  form->addWidget(m_banner);

  refresh();
  initIdentity();
  // The keyboard starts in the code field.
  setFocusProxy(m_code);
}

bool PairBrowserPage::eventFilter(QObject *watched, QEvent *event) {
  // Return submits the code; Shift+Return still breaks the line.
  if (watched == m_code && event->type() == QEvent::KeyPress) {
    auto *key = static_cast<QKeyEvent *>(event);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        !(key->modifiers() & Qt::ShiftModifier)) {
      parse();
      // Swallowing the key keeps a line break out of the code.
      return true;
    }
  }
  return Page::eventFilter(watched, event);
}

// An empty value clears the banner. Callers also rely on the refresh here to show flags they have
// just changed, such as m_parsing.
void PairBrowserPage::setError(std::optional<QString> error) {
  m_error = std::move(error);
  refresh();
}

void PairBrowserPage::refresh() {
  // The step is not stored separately: setting or resetting m_offer and then refreshing is how the
  // page moves forward or back.
  const bool second = m_offer.has_value();
  m_step1->setVisible(!second);
  m_step2->setVisible(second);
  m_continue->setEnabled(!m_parsing);
  m_paste->setEnabled(!m_parsing);
  if (second) {
    const QString browser = fill::plainText(m_offer->browserName);
    m_browser->setText(browser.isEmpty() ? QStringLiteral("A browser") : browser);
    m_relay->setText(QStringLiteral("via ") + relayHost(m_offer->relay));
  }
  m_sasLabel->setText(m_sas ? splitSas(*m_sas) : QStringLiteral("…"));
  m_back->setEnabled(!m_pairing);
  // Dropping m_sas is enough to block pairing until digits for the current identity have arrived.
  m_pair->setEnabled(!m_pairing && m_sas.has_value());
  m_pair->setIcon(glyphIcon(m_pairing ? IconKind::hourglass : IconKind::link, Tone::onAccent));
  m_chooserBox->setVisible(m_chooserShown);
  m_banner->setVisible(m_error.has_value());
  if (m_error)
    m_banner->set(ResultKind::error, *m_error);
}

void PairBrowserPage::initIdentity() {
  const std::optional<QString> stored = fill::FillIdentity::storedId();
  m_identity = fill::FillIdentity::resolve(IdentityController::instance(), stored);
  const QList<IdentityRecord> candidates = vaultCandidates();
  // The user is asked only when there is a real choice: two candidates and no stored id show the
  // box, while one candidate or a stored id keeps it hidden.
  m_chooserShown = !stored && candidates.size() >= 2;
  m_chooser->clear();
  for (const IdentityRecord &r : candidates)
    m_chooser->addItem(fill::plainText(r.nickname), r.id);
  // findData gives -1 if the resolved identity is not among the candidates, which leaves the box
  // with nothing selected.
  if (m_identity)
    m_chooser->setCurrentIndex(m_chooser->findData(m_identity->id));
  refresh();
}

QCoro::Task<void> PairBrowserPage::pasteAndParse() {
  // Checked before the field is overwritten, so the text of a code still being parsed stays in
  // place.
  if (m_parsing)
    co_return;
  const QClipboard *clipboard = QGuiApplication::clipboard();
  m_code->setPlainText(clipboard ? clipboard->text() : QString());
  co_await parse();
}

QCoro::Task<void> PairBrowserPage::parse() {
  // The page can be destroyed while a coroutine waits. The guard then turns null, and no member
  // may be touched after that.
  QPointer<PairBrowserPage> self(this);
  const QString code = m_code->toPlainText().trimmed();
  if (code.isEmpty() || m_parsing)
    co_return;
  m_parsing = true;
  setError(std::nullopt);
  std::optional<QString> failure;
  try {
    // The limit counts UTF-8 bytes, not characters: 4096 bytes pass, 4097 do not. Throwing here
    // sends an overlong code down the same path as one that fails to parse.
    if (code.toUtf8().size() > kMaxCodeBytes)
      throw std::runtime_error("the code is too long");
    const ambrel::ParsedOffer offer = co_await fill::FillService::parseOffer(code);
    if (!self)
      co_return;
    m_offer = offer;
    // Digits from an earlier offer must not appear beside the new one.
    m_sas.reset();
    // A name the user has already typed survives going back and entering another code; the
    // browser's own name fills just an empty field.
    if (m_name->text().trimmed().isEmpty())
      m_name->setText(fill::plainText(offer.browserName));
    refresh();
    // The code field just went away with its step: the keyboard goes on in the name.
    m_name->setFocus(Qt::OtherFocusReason);
    m_name->selectAll();
    co_await computeSas();
    // computeSas returns without an error when there is no identity. Without digits Pair could
    // never be enabled, so that counts as a failure here.
    if (self && !m_sas)
      throw std::runtime_error("the comparison digits could not be computed");
  } catch (const std::exception &e) {
    failure = fill::plainText(errorText(e));
  }
  if (!self)
    co_return;
  if (failure) {
    // Without an offer the refresh below returns to the code step, where the banner explains why.
    // m_error is set directly because that refresh follows once m_parsing is cleared.
    m_offer.reset();
    m_sas.reset();
    m_error =
        QStringLiteral("That isn't a valid Tallowmark pairing code, or it has expired. Show a new one in the "
                       "extension. (") +
        *failure + QStringLiteral(")");
  }
  m_parsing = false;
  refresh();
}

QCoro::Task<void> PairBrowserPage::computeSas() {
  QPointer<PairBrowserPage> self(this);
  if (!m_offer || !m_identity)
    co_return;
  // Numbers this computation. If round 1 is still waiting when another identity starts round 2,
  // round 1 comes back, finds 2 in m_sasRound and drops its digits.
  const quint64 round = ++m_sasRound;
  // A copy, because back() may reset m_offer during the wait.
  const ambrel::ParsedOffer offer = *m_offer;
  const QString dir = IdentityController::instance().dirForId(m_identity->id);
  const QString sas = co_await fill::FillService::pairingSas(offer, dir);
  // Only the latest computation counts: the identity may have changed meanwhile.
  if (!self || round != m_sasRound || !m_offer)
    co_return;
  m_sas = sas;
  refresh();
}

QCoro::Task<void> PairBrowserPage::chooseIdentity(QString identityId) {
  for (const IdentityRecord &r : vaultCandidates()) {
    if (r.id != identityId)
      continue;
    m_identity = r;
    // The digits are computed with the identity's directory, so the old ones no longer apply. An
    // id that is not among the candidates changes nothing.
    m_sas.reset();
    refresh();
    try {
      // A failure here keeps the offer, unlike in parse(), so the user can pick another identity
      // without entering the code again.
      co_await computeSas();
    } catch (const std::exception &e) {
      // The box keeps showing "…" and Pair stays disabled.
      qDebug().noquote() << QStringLiteral("fill: comparison digits failed: ") +
                                fill::plainText(errorText(e));
    }
    co_return;
  }
}

void PairBrowserPage::back() {
  if (m_pairing)
    return;
  // Makes a computation still in flight stale, so its digits cannot turn up after the offer is
  // gone.
  ++m_sasRound;
  m_offer.reset();
  m_sas.reset();
  refresh();
  m_code->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<void> PairBrowserPage::pair() {
  QPointer<PairBrowserPage> self(this);
  if (!m_offer || !m_identity || m_pairing)
    co_return;
  // Offer, identity, name and digits are fixed before the confirmation prompt. Edits made while it
  // is open do not change what gets paired or what the final message says.
  const ambrel::ParsedOffer offer = *m_offer;
  const IdentityRecord identity = *m_identity;
  const QString name = fill::plainText(m_name->text().trimmed());
  const QString sas = m_sas.value_or(QString());
  if (name.isEmpty()) {
    setError(QStringLiteral("Give this browser a name."));
    co_return;
  }
  const QString reason = QStringLiteral("Pair ") + name;
  const bool allowed = co_await confirmActionAuth(this, reason);
  // A declined confirmation ends quietly and leaves the form as it was.
  if (!self || !allowed)
    co_return;
  m_pairing = true;
  setError(std::nullopt);
  std::optional<QString> failure;
  try {
    const auto &vault = m_service.vault();
    // The vault identity is settled before pairing: when no vault is attached, when it belongs to
    // another identity, or when no choice has been stored yet. Otherwise the step is skipped.
    if (!vault || vault->identityId != identity.id || !fill::FillIdentity::storedId())
      co_await m_service.chooseVaultIdentity(identity, IdentityController::instance());
    co_await m_service.pair(name, offer);
  } catch (const std::exception &e) {
    failure = fill::plainText(errorText(e, QStringLiteral("your change")));
  }
  if (!self)
    co_return;
  m_pairing = false;
  if (failure) {
    setError(QStringLiteral("Pairing failed: ") + *failure);
    co_return;
  }
  const QString message = name + QStringLiteral(" paired. Check it shows ") + sas + QStringLiteral(".");
  // Shown on the screen the page returns to: this page is leaving.
  QPointer<QWidget> target = m_opener;
  // The screen below has to be looked up before finish(), while this page still has its place in
  // the navigator. At index 2 the target is widget 1; at index 0, or outside a navigator, there is
  // none and no message is shown.
  if (!target) {
    Navigator *nav = Navigator::of(this);
    const int index = nav ? nav->indexOf(this) : -1;
    target = index > 0 ? nav->widget(index - 1) : nullptr;
  }
  finish(true);
  if (target)
    showMessageBar(target, message);
}

} // namespace tallowmark
