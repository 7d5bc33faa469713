/*
 * Takes a website's request as pasted text, shows what was read from it and hands it back once the
 * user asks to review it. obtainRequest pushes the page and waits; a change of the text is parsed
 * into m_reading, refresh derives the button and both banners from that reading, and review closes
 * the page with the request wrapped in an AcceptedRequest. The wrapper lets the waiting coroutine
 * tell an accepted request from a page that was merely left. A separate card announces a request
 * that is already waiting and calls back when its button is clicked.
 */
#include "RequestIngestPage.h"

#include "base/TextHelpers.h"
#include "ui/ErrorSnack.h"
#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"
#include "ui/widgets/CenterHint.h"
#include "ui/widgets/EmptyState.h"
#include "ui/widgets/FormColumn.h"
#include "ui/widgets/ListSearchField.h"
#include "ui/widgets/PaneHeader.h"
#include "ui/widgets/RailButton.h"
#include "ui/widgets/ResultBanner.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tallowmark {

RequestIngestAction requestIngestAction(Tone tone) {
  return {glyphIcon(IconKind::copy, tone, 18), QStringLiteral("Paste a request")};
}

QCoro::Task<std::optional<LoginRequest>> obtainRequest(QWidget *context, RequestPurpose purpose) {
  Navigator *nav = Navigator::of(context);
  if (!nav)
    co_return std::nullopt;
  auto *page = new RequestIngestPage(purpose);
  const QVariant result = co_await nav->push(page);
  // A page left without review yields a value that doesn't hold an AcceptedRequest, so the type
  // test stands in for a separate "cancelled" flag.
  if (!result.canConvert<AcceptedRequest>())
    co_return std::nullopt;
  co_return result.value<AcceptedRequest>().request;
}

RequestIngestPage::RequestIngestPage(RequestPurpose purpose, QWidget *parent)
    : Page(requestPurposeTitle(purpose), new FormColumn, parent), m_purpose(purpose) {
  setObjectName(QStringLiteral("requestIngestPage"));
  auto *form = static_cast<FormColumn *>(body());
  auto *heading =
      new QLabel(QStringLiteral("Paste the ") + requestPurposeWord(purpose) + QStringLiteral(" request"));
  heading->setObjectName(QStringLiteral("ingestHeading"));
  auto *explain = new QLabel(QStringLiteral(
      "On the website, click \"Copy request\" under the QR code, then paste it here. Tallowmark shows you "
      "exactly what you are approving before anything is signed."));
  explain->setObjectName(QStringLiteral("ingestExplanation"));
  explain->setWordWrap(true);
  m_field = new QPlainTextEdit;
  m_field->setObjectName(QStringLiteral("ingestField"));
  m_field->setPlaceholderText(QStringLiteral("{\"v\":1,\"sid\":\"…\",\"nonce\":\"…\",\"cb\":\"https://…\"}"));
  m_field->setTabChangesFocus(true);
  // The filter sees the field's key presses before the editor does, which is how Ctrl+Enter
  // reaches review() instead of being handled as text input.
  m_field->installEventFilter(this);
  auto *row = new QWidget;
  auto *rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  auto *paste = new QPushButton(QStringLiteral("Paste"));
  paste->setObjectName(QStringLiteral("ingestPaste"));
  m_review = new QPushButton(QStringLiteral("Review"));
  m_review->setObjectName(QStringLiteral("ingestReview"));
  setButtonKind(paste, ButtonKind::tonal);
  setButtonKind(m_review, ButtonKind::filled);
  rowLayout->addWidget(paste);
  rowLayout->addStretch(1);
  rowLayout->addWidget(m_review);
  m_errorBanner = new ResultBanner(ResultKind::error, QString());
  m_errorBanner->setObjectName(QStringLiteral("ingestError"));
  m_infoBanner = new ResultBanner(ResultKind::info, QString());
  m_infoBanner->setObjectName(QStringLiteral("ingestInfo"));
  for (QWidget *w : QList<QWidget *>{heading, explain, m_field, row, m_errorBanner, m_infoBanner})
    form->addWidget(w);
  connect(m_field, &QPlainTextEdit::textChanged, this, &RequestIngestPage::onPasteChanged);
  connect(paste, &QPushButton::clicked, this, &RequestIngestPage::pasteFromClipboard);
  connect(m_review, &QPushButton::clicked, this, &RequestIngestPage::review);
  setTextRole(heading, TextRole::subheading);
  setTextRole(explain, TextRole::body, Tone::secondary);
  setTextRole(m_field, TextRole::mono);
  {
    // The height follows the font the field is shown in: between three and six lines plus 16
    // pixels. With a line spacing of 20 that gives 76 to 136 pixels, and longer text scrolls
    // inside the field.
    const int line = QFontMetrics(roleFont(TextRole::mono)).lineSpacing();
    m_field->setMinimumHeight(line * 3 + 16);
    m_field->setMaximumHeight(line * 6 + 16);
  }
  paste->setIcon(glyphIcon(IconKind::copy, Tone::accent, 18));
  // Nothing has been pasted yet, so this first call disables the button and hides both banners.
  refresh();
}

// The focus is set from a zero timer, so it happens after the current event has been handled, when
// the field is on screen. The field is the timer's context, so the call is dropped if the field is
// destroyed first.
void RequestIngestPage::showEvent(QShowEvent *e) {
  Page::showEvent(e);
  QPointer<QPlainTextEdit> field(m_field);
  QTimer::singleShot(0, m_field, [field] {
    if (field)
      field->setFocus();
  });
}

// Return and the keypad's Enter both count, with either Control or Meta held. The key is consumed
// even when review() finds nothing to accept, so the shortcut doesn't alter the text; a plain
// Enter still goes to the editor.
bool RequestIngestPage::eventFilter(QObject *watched, QEvent *event) {
  if (watched == m_field && event->type() == QEvent::KeyPress) {
    auto *k = static_cast<QKeyEvent *>(event);
    const bool enter = k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter;
    if (enter && (k->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
      review();
      return true;
    }
  }
  return Page::eventFilter(watched, event);
}

void RequestIngestPage::onPasteChanged() {
  m_reading = readRequestText(m_field->toPlainText());
  refresh();
}

void RequestIngestPage::pasteFromClipboard() {
  const QString text = QApplication::clipboard()->text();
  m_field->setPlainText(text);
  // The reading must be up to date before the check below, because parsing replaces m_reading as a
  // whole and would wipe an error set earlier.
  onPasteChanged();
  // Blank text gets the clipboard message in place of whatever the parser reported; a clipboard
  // holding just spaces or line breaks counts as blank too.
  if (text.trimmed().isEmpty()) {
    m_reading.error = QString::fromUtf8(kClipboardEmpty);
    refresh();
  }
}

void RequestIngestPage::review() {
  if (!m_reading.request || m_accepted)
    return;
  // Set before finish(), so a second click or Ctrl+Enter while the page is closing can't finish it
  // twice.
  m_accepted = true;
  finish(QVariant::fromValue(AcceptedRequest{m_reading.request}));
}

// Brings the widgets in line with m_reading, so it has to run after each change to it. The pen
// icon marks a signing request; a sign-in, or no request at all, shows the chevron.
void RequestIngestPage::refresh() {
  m_review->setEnabled(m_reading.request.has_value());
  const bool sign = m_reading.request && m_reading.request->isSign();
  m_review->setIcon(glyphIcon(sign ? IconKind::pen : IconKind::chevronRight, Tone::onAccent, 18));
  m_errorBanner->setVisible(m_reading.error.has_value());
  if (m_reading.error)
    m_errorBanner->set(ResultKind::error, *m_reading.error);
  m_infoBanner->setVisible(m_reading.request.has_value());
  if (m_reading.request)
    m_infoBanner->set(ResultKind::info, requestSummary(*m_reading.request), requestTitle(*m_reading.request));
}

// The request is read here and not kept, so a changed request needs a new card. The callback is
// moved into the click handler and lives as long as that connection.
PendingRequestBanner::PendingRequestBanner(const LoginRequest &request, std::function<void()> onReview,
                                           QWidget *parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("pendingRequestBanner"));
  const bool sign = request.isSign();
  auto *col = new QVBoxLayout(this);
  col->setContentsMargins(16, 14, 16, 14);
  auto *top = new QHBoxLayout;
  auto *icon =
      new IconView(sign ? IconKind::pen : IconKind::verifiedUser, 22, [] { return TmColors::accent(); });
  auto *title = new QLabel(requestTitle(request));
  title->setObjectName(QStringLiteral("pendingTitle"));
  // The title is derived from the request, so it is shown literally; a label left to detect the
  // format itself could render markup in it.
  title->setTextFormat(Qt::PlainText);
  title->setWordWrap(true);
  top->addWidget(icon);
  top->addWidget(title, 1);
  col->addLayout(top);
  QLabel *doc = nullptr;
  // Stays null for a sign-in and for a signing request with a missing or empty document title,
  // which is why the styling below tests it again.
  if (sign && request.docTitle() && !request.docTitle()->isEmpty()) {
    doc = new QLabel(plainText(*request.docTitle()));
    doc->setObjectName(QStringLiteral("pendingDocTitle"));
    doc->setTextFormat(Qt::PlainText);
    col->addWidget(doc);
  }
  // "&&": a single ampersand would be taken as a mnemonic and shown as an underscore.
  auto *button =
      new QPushButton(sign ? QStringLiteral("Review && sign") : QStringLiteral("Review && approve"));
  button->setObjectName(QStringLiteral("pendingReview"));
  button->setFixedHeight(46);
  col->addWidget(button);
  connect(button, &QPushButton::clicked, this, [fn = std::move(onReview)] {
    if (fn)
      fn();
  });
  setTextRole(title, TextRole::bodyStrong);
  if (doc)
    setTextRole(doc, TextRole::caption, Tone::secondary);
  button->setIcon(glyphIcon(sign ? IconKind::pen : IconKind::check, Tone::onAccent, 18));
  setButtonKind(button, ButtonKind::filled);
}

void PendingRequestBanner::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(TmColors::accent(), 1));
  p.setBrush(withAlpha(TmColors::accent(), 0.08));
  // The outline is one pixel wide and centred on its path, so the half-pixel inset keeps it sharp
  // and inside the widget: at a width of 100 the path runs from 0.5 to 99.5.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

} // namespace tallowmark
