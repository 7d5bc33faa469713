/*
 * Runs screens that hand one answer back to the coroutine that opened them: pages stacked in a
 * Navigator, and modal dialogs with their sheet variant. Each pushed page or opened dialog is
 * paired with a shared Completion. A button, Escape, a close or the destruction of the screen
 * completes it, and the first of these decides the result. The waiter resumes later, from the
 * event loop. Pages and dialogs also own a message bar each, which code inside them finds by
 * walking up the parent widgets.
 */
#include "Navigation.h"

#include "Palette.h"
#include "Theme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <deque>
#include <qcoro/qcorosignal.h>

namespace tallowmark {

// --- Completion --------------------------------------------------------------------------------

void Completion::complete(const QVariant &result) {
  // The first result wins. One screen can end more than once, as when a button's answer is
  // followed by the destructor's empty value, and the later one must not overwrite it.
  if (m_done)
    return;
  m_done = true;
  m_result = result;
  // The signal is queued so that the caller can finish hiding or removing the screen before the
  // waiter resumes. m_delivered is kept apart from m_done because a wait that starts between the
  // two still has a signal to catch.
  QMetaObject::invokeMethod(
      this,
      [this] {
        m_delivered = true;
        emit completed(m_result);
      },
      Qt::QueuedConnection);
}

QCoro::Task<QVariant> Completion::wait() {
  // The signal goes out once, so a wait that starts after it would never resume; it takes the
  // stored result instead.
  if (!m_delivered)
    co_await qCoro(this, &Completion::completed);
  co_return m_result;
}

// --- message bar ---------------------------------------------------------------------------------

MessageBarHost::MessageBarHost(QWidget *owner) : QWidget(owner) {
  setObjectName(QStringLiteral("messageBarHost"));
  setAttribute(Qt::WA_TransparentForMouseEvents, false);
  m_label = new QLabel(this);
  m_label->setObjectName(QStringLiteral("messageBar"));
  m_label->setWordWrap(true);
  m_label->setTextFormat(Qt::PlainText);
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->addWidget(m_label);
  m_timer = new QTimer(this);
  m_timer->setSingleShot(true);
  connect(m_timer, &QTimer::timeout, this, &MessageBarHost::hideBar);
  // Page and Dialog put the bar in no layout, so it learns of size changes by watching its owner's
  // events.
  owner->installEventFilter(this);
  hide();
}

MessageBarHost *MessageBarHost::of(QWidget *context) {
  for (QWidget *w = context; w; w = w->parentWidget()) {
    if (auto *host = qobject_cast<MessageBarHost *>(w))
      return host;
    // The search stays with direct children at each level; a recursive one could give an outer
    // context the bar of a page nested deeper.
    if (auto *host = w->findChild<MessageBarHost *>(QString(), Qt::FindDirectChildrenOnly))
      return host;
  }
  return nullptr;
}

void MessageBarHost::showBar(const QString &text, std::optional<QColor> background, int durationMs) {
  m_inverse = !background.has_value();
  m_background = background ? *background : TmColors::textPrimary();
  const QColor fg = m_inverse ? TmColors::background() : QColor(Qt::white);
  m_label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(fg)));
  m_label->setText(text);
  // The text must be set before this, since the height is worked out from the wrapped label.
  place();
  show();
  raise();
  // Starting a running timer restarts it, so a message that replaces another gets its full time.
  m_timer->start(durationMs);
}

void MessageBarHost::hideBar() {
  m_timer->stop();
  hide();
}

bool MessageBarHost::isBarShown() const {
  // isHidden() reflects the bar's own state, so a bar counts as shown even while its owner is off
  // screen.
  return !isHidden();
}
QString MessageBarHost::barText() const {
  // The label keeps its last text after hiding, so a hidden bar has to report an empty string.
  return isHidden() ? QString() : m_label->text();
}

bool MessageBarHost::eventFilter(QObject *watched, QEvent *event) {
  if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
    place();
    if (!isHidden())
      raise();
  }
  // Returning false lets the owner handle the event too.
  return false;
}

void MessageBarHost::place() {
  QWidget *owner = parentWidget();
  if (!owner)
    return;
  const int margin = 12;
  // The bar keeps 12 pixels free on both sides and stops growing at 640. An owner 1000 wide gives
  // 640 at x 180, one 400 wide gives 376 at x 12. The label gets 32 less, for the two side margins
  // of 16.
  const int width = std::min(owner->width() - 2 * margin, 640);
  m_label->setMaximumWidth(width - 32);
  // heightForWidth() is not positive when the layout has no width-dependent height; the size hint
  // serves then.
  const int height =
      layout()->heightForWidth(width) > 0 ? layout()->heightForWidth(width) : sizeHint().height();
  setGeometry((owner->width() - width) / 2, owner->height() - height - margin, width, height);
}

void MessageBarHost::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(m_background);
  p.drawRoundedRect(rect(), 6, 6);
}

void showMessageBar(QWidget *context, const QString &text, std::optional<QColor> background) {
  if (auto *host = MessageBarHost::of(context))
    host->showBar(text, background);
}

// --- navigator -------------------------------------------------------------------------------------

Navigator::Navigator(QWidget *root, QWidget *parent) : QStackedWidget(parent) {
  setObjectName(QStringLiteral("navigator"));
  addWidget(root);
}

Navigator::~Navigator() {
  // Whoever still waits on a page gets an empty value. The pages are destroyed later, by the base
  // class, and their own completions are then ignored.
  for (auto &route : m_routes)
    route->complete({});
}

Navigator *Navigator::of(QWidget *context) {
  for (QWidget *w = context; w; w = w->parentWidget())
    if (auto *n = qobject_cast<Navigator *>(w))
      return n;
  return nullptr;
}

QCoro::Task<QVariant> Navigator::push(QWidget *page) {
  auto route = Completion::create();
  m_routes.insert(page, route);
  // A page deleted by someone else leaves with no result.
  connect(page, &QObject::destroyed, route.get(), [route] { route->complete({}); });
  addWidget(page);
  setCurrentWidget(page);
  page->setFocus();
  emit stackChanged();
  co_return co_await route->wait();
}

void Navigator::pop(const QVariant &result) {
  if (count() > 1)
    removeTop(result);
}

void Navigator::popPage(QWidget *page, const QVariant &result) {
  const int at = indexOf(page);
  // This covers both -1, a widget that is not in the stack, and 0, the root, which is never
  // popped. With four widgets and the page at 1, the loop removes 3 and 2 with empty results, then
  // 1 gets the real one.
  if (at <= 0)
    return;
  while (count() > at + 1)
    removeTop({});
  removeTop(result);
}

void Navigator::popToRoot() {
  while (count() > 1)
    removeTop({});
}

void Navigator::removeTop(const QVariant &result) {
  QWidget *page = widget(count() - 1);
  removeWidget(page);
  // take() yields null for a widget that was not pushed, such as one added directly.
  if (auto route = m_routes.take(page))
    route->complete(result);
  page->hide();
  // Deletion is deferred because the call may come from a signal of the page itself, such as its
  // back button.
  page->deleteLater();
  if (currentWidget())
    currentWidget()->setFocus();
  emit stackChanged();
}

NavigatorKey &navigatorKey() {
  static NavigatorKey key;
  return key;
}

// --- page --------------------------------------------------------------------------------------------

Page::Page(const QString &title, QWidget *body, QWidget *parent) : QWidget(parent), m_body(body) {
  setObjectName(QStringLiteral("page"));
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto *bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("pageBar"));
  bar->setFixedHeight(56);
  auto *row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 0, 12, 0);
  auto *back = new QToolButton(bar);
  back->setObjectName(QStringLiteral("pageBack"));
  back->setText(QStringLiteral("\u2190"));
  back->setToolTip(QStringLiteral("Back"));
  back->setAutoRaise(true);
  connect(back, &QToolButton::clicked, this, [this] { finish({}); });
  m_title = new QLabel(title, bar);
  m_title->setObjectName(QStringLiteral("pageTitle"));
  m_title->setTextFormat(Qt::PlainText);
  m_actions = new QHBoxLayout;
  row->addWidget(back);
  row->addWidget(m_title, 1);
  row->addLayout(m_actions);
  outer->addWidget(bar);
  if (m_body) {
    m_body->setParent(this);
    outer->addWidget(m_body, 1);
  }
  // Colours are read inside the callback, so each run uses the palette in force at that moment.
  onThemeRebuild(this, [this, bar, back] {
    bar->setStyleSheet(QStringLiteral("#pageBar { background: %1; }").arg(cssColor(TmColors::background())));
    m_title->setStyleSheet(QStringLiteral("color: %1; font-size: 18pt; font-weight: 600;")
                               .arg(cssColor(TmColors::textPrimary())));
    back->setStyleSheet(QStringLiteral("color: %1; font-size: 16pt;").arg(cssColor(TmColors::textPrimary())));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, TmColors::background());
    setPalette(pal);
  });
  new MessageBarHost(this);
}

void Page::addAction(QWidget *action) {
  m_actions->addWidget(action);
}
void Page::setTitle(const QString &title) {
  m_title->setText(title);
}

void Page::finish(const QVariant &result) {
  // Without a navigator above it, or as the root page, the page stays where it is.
  if (auto *nav = Navigator::of(this))
    nav->popPage(this, result);
}

void Page::keyPressEvent(QKeyEvent *e) {
  if (e->key() == Qt::Key_Escape) {
    finish({});
    return;
  }
  QWidget::keyPressEvent(e);
}

// --- dialogs -----------------------------------------------------------------------------------------

namespace {
std::deque<QVariant> &queuedAnswers() {
  static std::deque<QVariant> q;
  return q;
}
QString &lastTitle() {
  static QString t;
  return t;
}
} // namespace

Dialog::Dialog(const QString &title, QWidget *parent) : QDialog(parent), m_titleText(title) {
  setObjectName(QStringLiteral("dialog"));
  setWindowTitle(title);
  setAttribute(Qt::WA_TranslucentBackground, false);
  m_outer = new QVBoxLayout(this);
  m_outer->setContentsMargins(24, 20, 24, 16);
  m_outer->setSpacing(14);
  m_heading = new QLabel(title, this);
  m_heading->setObjectName(QStringLiteral("dialogTitle"));
  m_heading->setTextFormat(Qt::PlainText);
  m_heading->setWordWrap(true);
  // An empty title hides the heading, so it takes no space in the layout.
  m_heading->setVisible(!title.isEmpty());
  m_content = new QVBoxLayout;
  m_content->setSpacing(10);
  m_actionRow = new QHBoxLayout;
  m_actionRow->addStretch(1);
  m_outer->addWidget(m_heading);
  m_outer->addLayout(m_content, 1);
  m_outer->addLayout(m_actionRow);
  onThemeRebuild(this, [this] {
    m_heading->setStyleSheet(QStringLiteral("color: %1; font-size: 17pt; font-weight: 600;")
                                 .arg(cssColor(TmColors::textPrimary())));
    update();
  });
  new MessageBarHost(this);
}

Dialog::~Dialog() {
  // A dialog destroyed without an answer still releases its waiter, with an empty value; after an
  // answer this does nothing.
  m_completion->complete({});
}

QPushButton *Dialog::addAction(const QString &label, const QVariant &result, ActionRole role) {
  auto *b = new QPushButton(label, this);
  b->setObjectName(QStringLiteral("dialogAction"));
  // Push buttons in a dialog are auto-default unless told otherwise, so the other roles are
  // switched off to keep Enter from triggering them.
  b->setAutoDefault(role == ActionRole::primary);
  onThemeRebuild(b, [b, role] {
    QColor fg = role == ActionRole::destructive ? TmColors::danger()
                : role == ActionRole::primary   ? QColor(Qt::white)
                                                : TmColors::accent();
    QString bg = role == ActionRole::primary ? cssColor(TmColors::accent()) : QStringLiteral("transparent");
    b->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 6px;"
                       " padding: 7px 14px; font-weight: 600; }"
                       " QPushButton:disabled { color: %3; }")
            .arg(cssColor(fg), bg, cssColor(TmColors::textSecondary())));
  });
  connect(b, &QPushButton::clicked, this, [this, result] { finish(result); });
  m_actionRow->addWidget(b);
  return b;
}

void Dialog::finish(const QVariant &result) {
  // Hiding directly bypasses closeEvent() and the dismissible check, so an action or a queued
  // answer can end a dialog that the user can't dismiss.
  m_completion->complete(result);
  hide();
}

void Dialog::reject() {
  // QDialog calls this for Escape. It goes through finish() so that the waiter is released too.
  if (m_dismissible)
    finish({});
}

void Dialog::closeEvent(QCloseEvent *e) {
  if (!m_dismissible) {
    e->ignore();
    return;
  }
  // The base handler calls reject() on a visible dialog, which completes again without effect and
  // hides it.
  m_completion->complete({});
  QDialog::closeEvent(e);
}

void Dialog::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), TmColors::surface());
}

QCoro::Task<QVariant> Dialog::open(QWidget *context) {
  // The dialog may be destroyed while the coroutine is suspended. The guarded pointer and the
  // local share of the completion let the code after the wait run without touching it.
  QPointer<Dialog> self(this);
  auto completion = m_completion;
  // Changing the parent without flags would turn the dialog into an embedded child, so the window
  // flags are passed along. It also hides the widget, which is why show() follows. The check on
  // window() avoids making the dialog its own parent.
  if (context && context->window() != this)
    setParent(context->window(), windowFlags() | Qt::Dialog);
  setWindowModality(context ? Qt::WindowModal : Qt::ApplicationModal);
  lastTitle() = m_titleText;
  show();
  raise();
  if (!queuedAnswers().empty()) {
    const QVariant answer = queuedAnswers().front();
    queuedAnswers().pop_front();
    // The zero timer answers from the event loop, after open() has reached its wait, much as a
    // user's click would.
    QTimer::singleShot(0, this, [self, answer] {
      if (self)
        self->finish(answer);
    });
  }
  const QVariant result = co_await completion->wait();
  if (self)
    self->deleteLater();
  co_return result;
}

void Dialog::queueNextAnswerForTesting(const QVariant &answer) {
  queuedAnswers().push_back(answer);
}
void Dialog::clearAnswersForTesting() {
  queuedAnswers().clear();
}
QString Dialog::lastTitleForTesting() {
  return lastTitle();
}

// --- sheet -------------------------------------------------------------------------------------------

namespace {
class DragHandle : public QWidget {
public:
  explicit DragHandle(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sheetHandle"));
    setFixedHeight(12);
  }

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(TmColors::divider());
    // The pill is 36 by 4 pixels and centred: in a handle 400 wide it starts at x 182. With 4
    // pixels above and below it fills the fixed height of 12.
    p.drawRoundedRect(QRectF(width() / 2.0 - 18, 4, 36, 4), 2, 2);
  }
};
} // namespace

Sheet::Sheet(const QString &title, int maxWidth, QWidget *parent) : Dialog(title, parent) {
  setObjectName(QStringLiteral("sheet"));
  setMaximumWidth(maxWidth);
  // The top margin drops from the dialog's 20 to 6 because the handle, inserted above the heading,
  // brings its own space.
  m_outer->setContentsMargins(24, 6, 24, 16);
  m_outer->insertWidget(0, new DragHandle(this));
}

} // namespace tallowmark
