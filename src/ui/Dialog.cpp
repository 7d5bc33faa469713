#include "Dialog.h"

#include "ui/MessageBarHost.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"

#include <QCloseEvent>
#include <QColor>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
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
  m_heading->setVisible(!title.isEmpty());
  m_content = new QVBoxLayout;
  m_content->setSpacing(10);
  m_actionRow = new QHBoxLayout;
  m_actionRow->addStretch(1);
  m_outer->addWidget(m_heading);
  m_outer->addLayout(m_content, 1);
  m_outer->addLayout(m_actionRow);
  setTextRole(m_heading, TextRole::heading);
  new MessageBarHost(this);
}

Dialog::~Dialog() {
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

void Dialog::showEvent(QShowEvent *e) {
  QDialog::showEvent(e);
  // A dialog of buttons only opens on its primary action, so Return answers it; a field that
  // the dialog focused keeps the keyboard.
  QWidget *f = focusWidget();
  if (m_primary && m_primary->isEnabled() && (!f || qobject_cast<QPushButton *>(f)))
    m_primary->setFocus(Qt::OtherFocusReason);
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
  QDialog::keyPressEvent(e);
}

void Dialog::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), TmColors::surface());
}

QCoro::Task<QVariant> Dialog::open(QWidget *context) {
  QPointer<Dialog> self(this);
  auto completion = m_completion;
  if (context && context->window() != this)
    setParent(context->window(), windowFlags() | Qt::Dialog);
  setWindowModality(context ? Qt::WindowModal : Qt::ApplicationModal);
  lastTitle() = m_titleText;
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
