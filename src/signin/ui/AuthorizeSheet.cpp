/*
 * Shows one website request and lets the user approve or decline it. AuthorizeSheetModel holds the
 * state: buttons call into it, its changed signal leads to refresh(), and its closeRequested
 * signal leads to closeWith(). The sheet gives its result through finish(), which
 * showAuthorizeSheet awaits and turns back into an outcome. The model is marked closed on the way
 * out, so the first way of closing decides. Size and position come from fitHeight(), which needs
 * the area and width that the first showEvent sets.
 */
#include "AuthorizeSheet.h"

#include "lock/ConfirmActionAuth.h"
#include "signin/SignInAuthorize.h"
#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/Sheet.h"
#include "ui/Style.h"
#include "ui/Theme.h"
#include "ui/widgets/DecisionRow.h"
#include "ui/widgets/ResultBanner.h"

#include <algorithm>

#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tallowmark {

namespace {

// The panel of request facts: one row per fact, a caption and a selectable value.
class FactsPanel : public QWidget {
public:
  using QWidget::QWidget;

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(TmColors::divider(), 1));
    p.setBrush(TmColors::field());
    // The half-pixel inset keeps the one-pixel outline inside the widget and centred on whole
    // pixels.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }
};

} // namespace

AuthorizeSheet::AuthorizeSheet(QString identityDir, LoginRequest request, QWidget *parent)
    : Sheet(QString(), kMaxWidth, parent), m_identityDir(std::move(identityDir)) {
  setObjectName(QStringLiteral("authorizeSheet"));
  // Copies for the approval function below, so that it does not depend on the sheet's members.
  const QString dir = m_identityDir;
  const LoginRequest req = request;
  // The model gets two functions: one asks the user to confirm, the other signs and posts. The
  // latter passes no signature image, so none is sent from this sheet. The model is a child of the
  // sheet, which the first function needs for its captured pointer.
  m_model = new AuthorizeSheetModel(
      request, [this](const QString &reason) { return confirmActionAuth(this, reason); },
      [dir, req] { return authorize(dir, req); }, this);
  setWindowTitle(m_model->title());

  QVBoxLayout *column = content();
  column->setSpacing(12);

  m_icon = new IconView(request.isSign() ? IconKind::pen : IconKind::verifiedUser, 44, Tone::accent, this);
  m_icon->setObjectName(QStringLiteral("authorizeIcon"));
  column->addWidget(m_icon, 0, Qt::AlignHCenter);

  m_title = new QLabel(m_model->title(), this);
  m_title->setObjectName(QStringLiteral("authorizeTitle"));
  m_title->setTextFormat(Qt::PlainText);
  m_title->setAlignment(Qt::AlignHCenter);
  setTextRole(m_title, TextRole::title);
  column->addWidget(m_title);

  m_question = new QLabel(m_model->question(), this);
  m_question->setObjectName(QStringLiteral("authorizeQuestion"));
  m_question->setTextFormat(Qt::PlainText);
  m_question->setWordWrap(true);
  m_question->setAlignment(Qt::AlignHCenter);
  setTextRole(m_question, TextRole::body, Tone::secondary);
  column->addWidget(m_question);

  m_facts = new FactsPanel(this);
  m_facts->setObjectName(QStringLiteral("requestFacts"));
  auto *grid = new QGridLayout(m_facts);
  grid->setContentsMargins(14, 12, 14, 12);
  grid->setHorizontalSpacing(14);
  grid->setVerticalSpacing(8);
  grid->setColumnStretch(1, 1);
  int row = 0;
  for (const RequestFact &fact : m_model->facts()) {
    auto *label = new QLabel(fact.label, m_facts);
    label->setObjectName(QStringLiteral("factLabel"));
    label->setTextFormat(Qt::PlainText);
    setTextRole(label, TextRole::caption, Tone::secondary);
    auto *value = new QLabel(fact.value, m_facts);
    value->setObjectName(QStringLiteral("factValue"));
    // Mono wins over strong when a fact has both set.
    setTextRole(value, fact.mono ? TextRole::mono : fact.strong ? TextRole::bodyStrong : TextRole::caption);
    // A QLabel detects rich text by default, so markup inside a value would be rendered instead of
    // shown as it is.
    value->setTextFormat(Qt::PlainText);
    value->setWordWrap(true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    grid->addWidget(label, row, 0, Qt::AlignTop);
    grid->addWidget(value, row, 1, Qt::AlignTop);
    ++row;
  }
  // The facts and the banners keep their full height: the sheet grows instead.
  QSizePolicy keepHeight(QSizePolicy::Preferred, QSizePolicy::Minimum);
  // Lets the layout ask for the height at a given width, which the wrapped labels need and
  // fitHeight() uses.
  keepHeight.setHeightForWidth(true);
  m_facts->setSizePolicy(keepHeight);
  column->addWidget(m_facts);

  // Both banners exist from the start, and refresh() shows or hides them. The error text stays
  // empty until the model has one.
  m_errorBanner = new ResultBanner(ResultKind::error, QString(), m_model->errorTitle(), this);
  m_errorBanner->setObjectName(QStringLiteral("authorizeError"));
  m_errorBanner->setSizePolicy(keepHeight);
  column->addWidget(m_errorBanner);
  m_successBanner =
      new ResultBanner(ResultKind::success, m_model->successMessage(), m_model->successTitle(), this);
  m_successBanner->setObjectName(QStringLiteral("authorizeSuccess"));
  m_successBanner->setSizePolicy(keepHeight);
  column->addWidget(m_successBanner);

  m_decision = new DecisionRow(this);
  m_deny = m_decision->deny();
  m_deny->setObjectName(QStringLiteral("authorizeDeny"));
  m_approve = m_decision->approve();
  m_approve->setObjectName(QStringLiteral("authorizeApprove"));
  m_approve->setAutoDefault(true);
  m_approve->setDefault(true);
  m_approve->setAccessibleDescription(m_model->rightDescription());
  // Outside the scrolling content: the buttons stay reachable under a long error.
  footer()->addSpacing(4);
  footer()->addWidget(m_decision);

  // The model may give no outcome, in which case the sheet stays open.
  connect(m_decision, &DecisionRow::denied, this, [this] {
    if (const auto outcome = m_model->dismiss())
      closeWith(*outcome);
  });
  // Approving does not close the sheet here; the model reports progress with changed and asks for
  // the end with closeRequested.
  connect(m_decision, &DecisionRow::approved, this, [this] { m_model->approve(); });
  connect(m_model, &AuthorizeSheetModel::changed, this, &AuthorizeSheet::refresh);
  connect(m_model, &AuthorizeSheetModel::closeRequested, this, &AuthorizeSheet::closeWith);

  // Sets labels and banners before the first show; the sheet is not visible yet, so no height is
  // fitted.
  refresh();
}

// Derives the banners, the buttons and whether the sheet can be dismissed from the model's present
// state, so it can run after any change.
void AuthorizeSheet::refresh() {
  const std::optional<QString> &error = m_model->error();
  m_errorBanner->setVisible(error.has_value());
  if (error)
    m_errorBanner->set(ResultKind::error, *error, m_model->errorTitle());
  // The visibility test keeps later changes from setting, and so announcing, the same success
  // again.
  if (m_model->sent() && !m_successBanner->isVisible()) {
    m_successBanner->setVisible(true);
    // Set again once shown, so that assistive tools announce it.
    m_successBanner->set(ResultKind::success, m_model->successMessage(), m_model->successTitle());
  } else if (!m_model->sent()) {
    m_successBanner->setVisible(false);
  }
  m_decision->setDeny(m_model->leftLabel(), m_model->buttonsEnabled());
  m_decision->setApprove(m_model->rightLabel(), m_model->request().isSign() ? IconKind::pen : IconKind::check,
                         m_model->buttonsEnabled());
  m_decision->setBusy(m_model->busy());
  setDismissible(m_model->dismissible());
  // Before the first show the width is not settled; showEvent fits the height then.
  if (isVisible())
    fitHeight();
}

void AuthorizeSheet::fitHeight() {
  // Wrapped labels make the height depend on the width; sizeHint alone overestimates it.
  QLayout *l = layout();
  l->activate();
  const int wanted = l->hasHeightForWidth() ? l->totalHeightForWidth(width()) : sizeHint().height();
  // Never taller than the screen: the content scrolls, the buttons stay in view.
  const int cap = std::min(maximumHeight(), screenHeightCap());
  // The cap is applied last and wins. With a minimum of 300 and a cap of 700, a wanted height of
  // 200 gives 300 and one of 900 gives 700.
  resize(width(), std::min(cap, std::max({wanted, l->totalMinimumSize().height(), minimumHeight()})));
  // Until showEvent has set m_area there is no place to move to, so only the size changes.
  if (!m_placed)
    return;
  // Still sliding up: the slide ends where the sheet now belongs.
  if (m_slide && m_slide->state() == QAbstractAnimation::Running)
    m_slide->setEndValue(placeFor(height()));
  else
    move(placeFor(height()));
}

// Up from the bottom edge of the window, inside the screen.
QPoint AuthorizeSheet::placeFor(int sheetHeight) const {
  return bottomPlace(m_area, sheetHeight);
}

void AuthorizeSheet::closeWith(AuthOutcome outcome) {
  if (m_model->closed())
    return;
  // Marked before finish(), so that a further attempt to close during it returns at the check
  // above.
  m_model->markClosed();
  // The outcome travels as an int inside the QVariant; showAuthorizeSheet casts it back.
  finish(QVariant::fromValue(static_cast<int>(outcome)));
}

void AuthorizeSheet::reject() {
  // Escape: the left button's action, and nothing while the approval runs or has succeeded.
  if (const auto outcome = m_model->escape())
    closeWith(*outcome);
}

void AuthorizeSheet::growToContent() {
  // Growth before the first show needs no action, because showEvent measures the content itself.
  if (m_placed)
    fitHeight();
}

void AuthorizeSheet::tapOutside() {
  if (m_model->closed())
    return;
  // Does not ask the model for an outcome, unlike reject() and the deny button. The empty QVariant
  // is what showAuthorizeSheet reads as denied.
  m_model->markClosed();
  finish({});
}

void AuthorizeSheet::closeEvent(QCloseEvent *e) {
  // The base class decides first whether the close is accepted. If it is refused, the model must
  // stay open, or closeWith() would ignore every later outcome.
  Sheet::closeEvent(e);
  if (e->isAccepted())
    m_model->markClosed();
}

void AuthorizeSheet::showEvent(QShowEvent *e) {
  Sheet::showEvent(e);
  // Runs on each show, while the placing and the slide below happen only on the first.
  m_approve->setFocus(Qt::OtherFocusReason);
  if (m_placed)
    return;
  m_placed = true;
  // As wide as allowed, as tall as the content; then up from the bottom edge of the window.
  m_area = ownerArea();
  // The width must be fixed before fitHeight(), since the height of the wrapped labels follows
  // from it.
  setFixedWidth(widthIn(m_area, kMaxWidth));
  fitHeight();
  // fitHeight() has already moved the sheet to this place. The slide then starts with the sheet's
  // top at the window's bottom edge and brings it back up.
  const QPoint target = placeFor(height());
  auto *slide = new QPropertyAnimation(this, "pos", this);
  m_slide = slide;
  slide->setDuration(180);
  slide->setEasingCurve(QEasingCurve::OutCubic);
  slide->setStartValue(QPoint(target.x(), m_area.bottom()));
  slide->setEndValue(target);
  // The animation deletes itself when it stops. m_slide is a QPointer and turns null then, so
  // fitHeight() moves the sheet directly from that point on.
  slide->start(QAbstractAnimation::DeleteWhenStopped);
}

QCoro::Task<AuthOutcome> showAuthorizeSheet(QWidget *context, QString identityDir, LoginRequest request) {
  auto *sheet = new AuthorizeSheet(std::move(identityDir), std::move(request));
  const QVariant result = co_await sheet->open(context);
  // An invalid result means the sheet ended without an outcome, as after a tap outside. It must be
  // caught here, because toInt() would make it 0 and the cast would take that for a real outcome.
  if (!result.isValid())
    co_return AuthOutcome::denied;
  co_return static_cast<AuthOutcome>(result.toInt());
}

} // namespace tallowmark
