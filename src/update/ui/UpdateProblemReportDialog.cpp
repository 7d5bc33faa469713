/*
 * Builds the failure dialog from a problem report, flattened to text once so that the details box
 * and the clipboard hold the same words. The text starts folded behind a toggle in the scrolling
 * content, while the three buttons sit outside it; the size limits of both come from the context's
 * window at construction. Copying and retrying leave the dialog open, and Close finishes it. A
 * retry hands the controller to a coroutine of its own, which swallows the failure and leaves it
 * to the controller's state.
 */
#include "UpdateProblemReportDialog.h"

#include "ui/MessageBarHost.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tallowmark {

namespace {

constexpr int kButtonHeight = 40;
constexpr int kGap = 12;

// The tooltip repeats the whole label because elide() may later cut the visible one.
QPushButton *outlinedButton(const QString &label, const char *name, QWidget *parent) {
  auto *b = new QPushButton(label, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setFixedHeight(kButtonHeight);
  b->setToolTip(label);
  setButtonKind(b, ButtonKind::tonal);
  setTone(b, Tone::accent);
  return b;
}

// One line, cut with an ellipsis when the button is too narrow for it.
void elide(QPushButton *b, const QString &label, int width) {
  b->setText(b->fontMetrics().elidedText(label, Qt::ElideRight, width - 26));
}

// The report's text: as tall as its lines, up to its maximum height; past that it scrolls.
class ReportDetails : public QPlainTextEdit {
public:
  using QPlainTextEdit::QPlainTextEdit;
  // Wrapping is switched off for this box, so each block is one line and blockCount() gives the
  // height. Room for the horizontal scroll bar is counted even when none shows, so it can't cover
  // the last line. With 20 lines of 16 pixels the text alone needs 320, and a maximum of 240 wins.
  QSize sizeHint() const override {
    const int lines = std::max(1, blockCount());
    const QMargins m = contentsMargins();
    const int bar = horizontalScrollBar()->sizeHint().height();
    const int h = lines * fontMetrics().lineSpacing() + int(2 * document()->documentMargin()) + m.top() +
                  m.bottom() + 2 * frameWidth() + bar;
    return {QPlainTextEdit::sizeHint().width(), std::min(h, maximumHeight())};
  }
};

} // namespace

UpdateProblemReportDialog::UpdateProblemReportDialog(std::shared_ptr<AppUpdateController> controller,
                                                     tessary::UpdateProblemReport report, QWidget *context)
    : Dialog(QStringLiteral("Update failed")), m_controller(std::move(controller)), m_text(report.toPlainText()) {
  setObjectName(QStringLiteral("updateProblemReportDialog"));
  // Without a context both sizes count as 0, which gives the smaller details height, 96, and an
  // actions box of 292.
  QWidget *window = context ? context->window() : nullptr;
  const int windowWidth = window ? window->width() : 0;
  const int windowHeight = window ? window->height() : 0;

  // The dialog's content scrolls as a whole (see Dialog::content()).
  auto *body = new QWidget(this);
  body->setObjectName(QStringLiteral("problemReportBody"));
  body->setMaximumWidth(640);
  // The content sits on the dialog's own surface.
  setSurface(body, SurfaceRole::clear);
  auto *column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto *intro = new QLabel(QStringLiteral("The update could not be completed. You can try again, copy a redacted "
                                          "local report, or send it through an app-owned reporting flow."),
                           body);
  intro->setObjectName(QStringLiteral("problemReportIntro"));
  intro->setWordWrap(true);
  intro->setTextFormat(Qt::PlainText);
  column->addWidget(intro);
  column->addSpacing(kGap);

  auto *toggle = new QToolButton(body);
  toggle->setObjectName(QStringLiteral("problemReportDetailsToggle"));
  toggle->setText(QStringLiteral("Technical details"));
  toggle->setCheckable(true);
  toggle->setChecked(false);
  toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toggle->setArrowType(Qt::RightArrow);
  toggle->setAutoRaise(true);
  column->addWidget(toggle);

  auto *details = new ReportDetails(body);
  details->setObjectName(QStringLiteral("problemReportDetails"));
  details->setReadOnly(true);
  details->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  details->setPlainText(m_text);
  details->setLineWrapMode(QPlainTextEdit::NoWrap);
  details->setMaximumHeight(detailsMaximumHeight(windowHeight));
  details->setVisible(false);
  setTextRole(details, TextRole::mono);
  column->addWidget(details);
  // Hidden details take no room in the layout, so the dialog is resized after the visibility has
  // changed, not before. Using details as the connection's context drops the lambda together with
  // the widget it captures.
  connect(toggle, &QToolButton::toggled, details, [this, toggle, details](bool open) {
    toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    details->setVisible(open);
    growToContent();
  });
  column->addStretch(1);
  content()->addWidget(body, 1);

  // The actions: side by side from 280 wide, else stacked.
  const int width = actionsWidth(windowWidth);
  auto *actions = new QWidget(this);
  actions->setObjectName(QStringLiteral("problemReportActions"));
  actions->setFixedWidth(width);
  auto *grid = new QGridLayout(actions);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(kGap);
  grid->setVerticalSpacing(kGap);
  auto *copy = outlinedButton(QStringLiteral("Copy report"), "problemReportCopy", actions);
  auto *again = outlinedButton(QStringLiteral("Try again"), "problemReportTryAgain", actions);
  auto *close = outlinedButton(QStringLiteral("Close"), "problemReportClose", actions);
  if (width >= 280) {
    // At 292 each button gets (292 − 12) / 2 = 140, and elide() leaves 114 of that for the label.
    const int half = (width - kGap) / 2;
    for (QPushButton *b : {copy, again, close})
      b->setFixedWidth(half);
    grid->addWidget(copy, 0, 0);
    grid->addWidget(again, 0, 1);
    grid->addWidget(close, 1, 1, Qt::AlignRight);
    elide(copy, QStringLiteral("Copy report"), half);
    elide(again, QStringLiteral("Try again"), half);
    elide(close, QStringLiteral("Close"), half);
  } else {
    int row = 0;
    for (QPushButton *b : {copy, again, close}) {
      b->setFixedWidth(width);
      grid->addWidget(b, row++, 0);
    }
  }
  // Added to the outer layout and not to content(), so the buttons stay in reach while the report
  // scrolls.
  m_outer->addWidget(actions, 0, Qt::AlignRight);
  connect(copy, &QPushButton::clicked, this, &UpdateProblemReportDialog::copyReport);
  connect(again, &QPushButton::clicked, this, &UpdateProblemReportDialog::retry);
  connect(close, &QPushButton::clicked, this, [this] { finish({}); });
}

void UpdateProblemReportDialog::copyReport() {
  QGuiApplication::clipboard()->setText(m_text);
  // The text is on the clipboard by now; the message is extra and needs a visible dialog with a
  // host to show it.
  if (isVisible() && MessageBarHost::of(this))
    showMessageBar(this, QStringLiteral("Report copied"));
}

namespace {
// The pointer is taken by value: the coroutine's copy keeps the controller alive if the dialog
// goes away during the check.
QCoro::Task<void> checkIgnoringFailure(std::shared_ptr<AppUpdateController> controller) {
  try {
    co_await controller->checkVersion();
  } catch (const std::exception &) {
    // The controller shows it in its own state; the update dialog beneath follows.
  }
}
} // namespace

// Starts the check without waiting for it; without a controller a click does nothing.
void UpdateProblemReportDialog::retry() {
  if (m_controller)
    checkIgnoringFailure(m_controller);
}

QCoro::Task<void> showUpdateProblemReportDialog(QWidget *context, std::shared_ptr<AppUpdateController> controller,
                                                tessary::UpdateProblemReport report) {
  auto *dialog = new UpdateProblemReportDialog(std::move(controller), std::move(report), context);
  co_await dialog->open(context);
}

} // namespace tallowmark
