#include "Dialog.h"

#include "ui/MessageBarHost.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"
#include "ui/WindowCovers.h"

#include <QAbstractButton>
#include <QByteArray>
#include <QCloseEvent>
#include <QColor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QString>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <deque>

namespace tallowmark {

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

// The content's scroll area: as tall as the content wants (a plain scroll area stops at a few
// lines), so a dialog sizes to its content and only scrolls when its screen is too short.
class DialogBody : public QScrollArea {
public:
  explicit DialogBody(QWidget *parent) : QScrollArea(parent) {
    setScrollsWithFocus(this);
    setObjectName(QStringLiteral("dialogBody"));
    // No stop of its own in the Tab order: the keyboard goes straight to the content.
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    auto *inner = new QWidget(this);
    inner->setObjectName(QStringLiteral("dialogBodyInner"));
    // The dialog's surface shows through, in either palette.
    setSurface(inner, SurfaceRole::clear);
    setWidget(inner);
    // After setWidget, which turns the filling on: the content lies on the dialog's surface.
    inner->setAutoFillBackground(false);
  }
  void setScrolls(bool scrolls) {
    m_scrolls = scrolls;
    setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    updateGeometry();
  }
  QSize sizeHint() const override { return widget()->sizeHint(); }
  QSize minimumSizeHint() const override {
    if (!m_scrolls)
      return widget()->minimumSizeHint();
    const QSize inner = widget()->minimumSizeHint();
    return {inner.width(), std::min(inner.height(), 48)};
  }
  bool hasHeightForWidth() const override { return widget()->hasHeightForWidth(); }
  // Tall enough for the content beside a scroll bar: otherwise wrapped text that just fits the
  // whole width wraps once more when the bar appears, and then needs it.
  int heightForWidth(int w) const override {
    return widget()->heightForWidth(m_scrolls ? w - verticalScrollBar()->sizeHint().width() : w);
  }

protected:
  // A change inside (a banner shown) changes what the body asks of the dialog: a scroll area
  // keeps that to itself otherwise.
  bool eventFilter(QObject *watched, QEvent *e) override {
    if (watched == widget() && e->type() == QEvent::LayoutRequest)
      updateGeometry();
    return QScrollArea::eventFilter(watched, e);
  }

private:
  bool m_scrolls = true;
};

Dialog::Dialog(const QString &title, QWidget *parent) : QDialog(parent), m_titleText(title) {
  setObjectName(QStringLiteral("dialog"));
  setWindowTitle(title);
  setAttribute(Qt::WA_TranslucentBackground, false);
  setMinimumWidth(m_widthFloor);
  setMaximumWidth(kMaxWidth);
  m_outer = new QVBoxLayout(this);
  m_outer->setContentsMargins(24, 20, 24, 16);
  m_outer->setSpacing(14);
  m_heading = new QLabel(title, this);
  m_heading->setObjectName(QStringLiteral("dialogTitle"));
  m_heading->setTextFormat(Qt::PlainText);
  m_heading->setWordWrap(true);
  m_heading->setVisible(!title.isEmpty());
  m_body = new DialogBody(this);
  m_content = new QVBoxLayout(m_body->widget());
  m_content->setContentsMargins(0, 0, 0, 0);
  m_content->setSpacing(10);
  m_footer = new QVBoxLayout;
  m_footer->setSpacing(10);
  m_actionRow = new QHBoxLayout;
  m_actionRow->addStretch(1);
  m_outer->addWidget(m_heading);
  m_outer->addWidget(m_body, 1);
  m_outer->addLayout(m_footer);
  m_outer->addLayout(m_actionRow);
  setTextRole(m_heading, TextRole::heading);
  new MessageBarHost(this);
}

Dialog::~Dialog() {
  WindowCovers::instance().gone(this);
  m_completion->complete({});
}

QPushButton *Dialog::addAction(const QString &label, const QVariant &result, ActionRole role) {
  auto *b = new QPushButton(label, this);
  b->setObjectName(QStringLiteral("dialogAction"));
  // Return presses the focused action, else the primary one.
  b->setAutoDefault(true);
  if (role == ActionRole::primary) {
    b->setDefault(true);
    m_primary = b;
  }
  setButtonKind(b, role == ActionRole::destructive ? ButtonKind::danger
                   : role == ActionRole::primary   ? ButtonKind::filled
                                                   : ButtonKind::text);
  connect(b, &QPushButton::clicked, this, [this, result] { finish(result); });
  m_actionRow->addWidget(b);
  return b;
}

void Dialog::setTitleText(const QString &title) {
  m_titleText = title;
  setWindowTitle(title);
  m_heading->setText(title);
  m_heading->setVisible(!title.isEmpty());
}

void Dialog::finish(const QVariant &result) {
  m_completion->complete(result);
  hide();
}

void Dialog::reject() {
  if (m_dismissible)
    finish({});
}

void Dialog::closeEvent(QCloseEvent *e) {
  if (!m_dismissible) {
    e->ignore();
    return;
  }
  m_completion->complete({});
  QDialog::closeEvent(e);
}

bool Dialog::event(QEvent *e) {
  const bool handled = QDialog::event(e);
  if (e->type() == QEvent::LayoutRequest)
    keepMinimumWidth();
  // A banner or an error line that appears, a title that wraps once styled.
  if (e->type() == QEvent::LayoutRequest && isVisible())
    growToContent();
  return handled;
}

void Dialog::growToContent() {
  QLayout *l = layout();
  if (!l || !l->hasHeightForWidth())
    return;
  const int wanted = std::min(l->totalHeightForWidth(width()), maximumHeight());
  if (wanted <= height())
    return;
  resize(width(), wanted);
  // Grown past the screen's bottom edge: up, as far as the screen's top.
  if (const QScreen *s = screen()) {
    const QRect avail = s->availableGeometry();
    const int over = frameGeometry().bottom() - avail.bottom();
    if (over > 0)
      move(x(), std::max(avail.top(), y() - over));
  }
}

void Dialog::keepMinimumWidth() {
  // A minimum set on the window replaces its layout's: what the content needs beyond the common
  // minimum (a row of actions that came later) is kept here, up to the maximum.
  if (minimumWidth() == maximumWidth() && minimumWidth() != m_widthFloor)
    return; // a width fixed by the dialog itself
  const QLayout *l = layout();
  const int needed = l ? l->totalMinimumSize().width() : 0;
  const int minimum = std::min(std::max(m_widthFloor, needed), maximumWidth());
  if (minimum != minimumWidth())
    setMinimumWidth(minimum);
}

void Dialog::styleContentText() {
  // Text put in the content without a role or a font of its own reads as running text, the same
  // in every dialog.
  for (QLabel *label : m_body->widget()->findChildren<QLabel *>())
    if (!label->property("tmText").isValid() && !label->testAttribute(Qt::WA_SetFont)) {
      setTextRole(label, TextRole::body);
      label->ensurePolished();
    }
}

namespace {

bool isDangerAction(const QPushButton *b) {
  const QByteArray kind = b->property("tmButton").toByteArray();
  return kind == "danger" || kind == "dangerText";
}

} // namespace

QList<QPushButton *> Dialog::actions() const {
  QList<QPushButton *> out;
  for (int i = 0; i < m_actionRow->count(); ++i)
    if (auto *b = qobject_cast<QPushButton *>(m_actionRow->itemAt(i)->widget()))
      out << b;
  return out;
}

void Dialog::showEvent(QShowEvent *e) {
  QDialog::showEvent(e);
  if (parentWidget())
    WindowCovers::instance().shown(this, parentWidget()->window());
  styleContentText();
  keepMinimumWidth();
  growToContent();
  QWidget *f = focusWidget();
  const bool buttonFocused = !f || qobject_cast<QPushButton *>(f);
  // A danger action is never what a lone Return or Space does: such a dialog opens on its first
  // safe action (Cancel), and no button is the default one.
  const QList<QPushButton *> all = actions();
  const bool holdsDanger = std::any_of(all.begin(), all.end(), isDangerAction);
  if (holdsDanger) {
    for (QPushButton *b : all) {
      b->setDefault(false);
      if (isDangerAction(b))
        b->setAutoDefault(false);
    }
    if (buttonFocused)
      for (QPushButton *b : all)
        if (!isDangerAction(b) && b->isEnabled()) {
          b->setFocus(Qt::OtherFocusReason);
          break;
        }
    return;
  }
  // A dialog of buttons only opens on its primary action, so Return answers it; a field that
  // the dialog focused keeps the keyboard.
  if (m_primary && m_primary->isEnabled() && buttonFocused)
    m_primary->setFocus(Qt::OtherFocusReason);
}

void Dialog::hideEvent(QHideEvent *e) {
  WindowCovers::instance().gone(this);
  QDialog::hideEvent(e);
}

void Dialog::keyPressEvent(QKeyEvent *e) {
  // Return in a field is the field's own action (submit, or on to the next field); pressing a
  // button as well would run the action twice.
  const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
  QWidget *f = focusWidget();
  if (enter &&
      (qobject_cast<QLineEdit *>(f) || qobject_cast<QPlainTextEdit *>(f) || qobject_cast<QTextEdit *>(f))) {
    e->accept();
    return;
  }
  // Return presses the button that has the keyboard, also one that is no default button.
  if (auto *b = qobject_cast<QAbstractButton *>(f); enter && b && b->isEnabled() && isAncestorOf(b)) {
    e->accept();
    b->click();
    return;
  }
  QDialog::keyPressEvent(e);
}

void Dialog::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), TmColors::surface());
}

void Dialog::setContentScrolls(bool scrolls) {
  m_body->setScrolls(scrolls);
}

namespace {
// The screen a dialog opens on: its owner's.
QScreen *screenOf(const QWidget *dialog) {
  const QWidget *owner = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
  QScreen *s = owner && owner->screen() ? owner->screen() : dialog->screen();
  return s ? s : QGuiApplication::primaryScreen();
}
} // namespace

int Dialog::screenHeightCap() const {
  QScreen *s = screenOf(this);
  if (!s)
    return QWIDGETSIZE_MAX;
  // The window's frame (title bar, borders) takes its share of the screen too.
  const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
  return s->availableGeometry().height() - frame.top() - frame.bottom();
}

int Dialog::screenWidthCap() const {
  QScreen *s = screenOf(this);
  if (!s)
    return QWIDGETSIZE_MAX;
  const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
  return s->availableGeometry().width() - frame.left() - frame.right();
}

void Dialog::prepareOpen(QWidget *context) {
  setWindowModality(context ? Qt::WindowModal : Qt::ApplicationModal);
}

QCoro::Task<QVariant> Dialog::open(QWidget *context) {
  QPointer<Dialog> self(this);
  auto completion = m_completion;
  if (context && context->window() != this)
    setParent(context->window(), windowFlags() | Qt::Dialog);
  prepareOpen(context);
  // Never taller than the screen: the content scrolls instead. Never wider either: a narrow
  // screen lowers the common minimum too.
  setMaximumHeight(std::max(minimumHeight(), std::min(maximumHeight(), screenHeightCap())));
  setMaximumWidth(std::min(maximumWidth(), screenWidthCap()));
  m_widthFloor = std::min(m_widthFloor, maximumWidth());
  keepMinimumWidth();
  lastTitle() = m_titleText;
  // Before the first layout, which measures the text in its final font.
  styleContentText();
  show();
  raise();
  if (!queuedAnswers().empty()) {
    const QVariant answer = queuedAnswers().front();
    queuedAnswers().pop_front();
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

} // namespace tallowmark
