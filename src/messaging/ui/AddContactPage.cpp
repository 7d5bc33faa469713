/*
 * Builds a form for a nickname and a VLAD and sends both through the transport's addContact. The
 * button and the Return key in the VLAD field both lead to submit, which locks the form, waits for
 * the answer and then either finishes the page with the stored contact or shows an error and
 * unlocks the form. The busy flag keeps a second submit or a paste out during the wait.
 */
#include "AddContactPage.h"

#include "BusyButton.h"
#include "ChatForms.h"
#include "ChatLayout.h"

#include "messaging/MessagingStore.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"
#include "ui/widgets/FormColumn.h"
#include "ui/widgets/ResultBanner.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace tallowmark {

AddContactPage::AddContactPage(ChatTransport transport, OwnerContext owner, QWidget *parent)
    : Page(QStringLiteral("Add contact"), new FormColumn, parent), m_transport(std::move(transport)),
      m_owner(std::move(owner)) {
  setObjectName(QStringLiteral("addContactPage"));
  // The cast holds because the constructor hands Page a FormColumn as its body.
  auto *form = static_cast<FormColumn *>(body());
  m_form = form->column();

  auto *intro = chatform::secondaryText(
      QStringLiteral("Add someone by their Tallowmark VLAD. Their identity is resolved and "
                     "verified on the network before you can message them."),
      QStringLiteral("addContactIntro"));
  form->addWidget(intro);

  QLabel *nicknameLabel =
      chatform::secondaryText(QStringLiteral("Nickname"), QStringLiteral("addContactNicknameLabel"));
  form->addWidget(nicknameLabel);
  m_nickname = new QLineEdit;
  nicknameLabel->setBuddy(m_nickname);
  m_nickname->setObjectName(QStringLiteral("addContactNickname"));
  m_nickname->setPlaceholderText(QStringLiteral("e.g. Mike"));
  m_nickname->setMinimumHeight(38);
  // Return here moves on to the VLAD instead of submitting. m_vlad is created further down, but
  // the lambda reads it only when the key is pressed.
  connect(m_nickname, &QLineEdit::returnPressed, this, [this] { m_vlad->setFocus(Qt::TabFocusReason); });
  form->addWidget(m_nickname);

  QLabel *vladLabel =
      chatform::secondaryText(QStringLiteral("VLAD (hex)"), QStringLiteral("addContactVladLabel"));
  form->addWidget(vladLabel);
  m_vlad = new QPlainTextEdit;
  vladLabel->setBuddy(m_vlad);
  m_vlad->setObjectName(QStringLiteral("addContactVlad"));
  m_vlad->setPlaceholderText(
      QStringLiteral("Paste their VLAD (they can copy it from \"Share my identity\")"));
  m_vlad->setTabChangesFocus(true);
  // A long hex text has no spaces to break at, so it may wrap at any character.
  m_vlad->setWordWrapMode(QTextOption::WrapAnywhere);
  setTextRole(m_vlad, TextRole::mono);
  // The sheet's font is set once polished; the heights below need it now.
  m_vlad->setFont(roleFont(TextRole::mono, m_vlad->font()));
  const int line = QFontMetrics(m_vlad->font()).lineSpacing();
  // The field grows from one line to three: a line spacing of 16 gives heights from 34 to 66.
  m_vlad->setMinimumHeight(line + 18);
  m_vlad->setMaximumHeight(3 * line + 18);
  // Return would otherwise insert a line break; eventFilter turns it into a submit.
  m_vlad->installEventFilter(this);
  connect(m_vlad, &QPlainTextEdit::textChanged, this, [this] {
    // At most 512 characters, however they arrive (typed, pasted, dropped).
    const QString text = m_vlad->toPlainText();
    if (text.size() > kMaxVladChars) {
      // setPlainText emits textChanged, which would enter this handler again. It also puts the
      // cursor at the start, hence the move to the end.
      const QSignalBlocker block(m_vlad);
      m_vlad->setPlainText(text.left(kMaxVladChars));
      m_vlad->moveCursor(QTextCursor::End);
    }
  });
  // The field and its "Paste" button share one frame.
  auto *box = new QFrame;
  box->setObjectName(QStringLiteral("addContactVladBox"));
  auto *row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 4, 0);
  row->setSpacing(0);
  row->addWidget(m_vlad, 1);
  m_paste = new QPushButton(QStringLiteral("Paste"), box);
  m_paste->setObjectName(QStringLiteral("addContactPaste"));
  m_paste->setCursor(Qt::PointingHandCursor);
  setButtonKind(m_paste, ButtonKind::text);
  connect(m_paste, &QPushButton::clicked, this, [this] { paste(); });
  row->addWidget(m_paste, 0, Qt::AlignTop);
  setSurface(box, SurfaceRole::field);
  setSurface(m_vlad, SurfaceRole::clear);
  // The shared frame shows the focus ring the field itself no longer draws.
  showFocusOf(m_vlad, box);
  form->addWidget(box);

  m_error = chatform::addErrorBanner(form, QStringLiteral("Couldn't add contact"),
                                     QStringLiteral("addContactError"));

  m_submit = new BusyButton(QStringLiteral("Resolve & add"), IconKind::personAdd);
  m_submit->setObjectName(QStringLiteral("addContactSubmit"));
  connect(m_submit, &QPushButton::clicked, this, [this] { submit(); });
  form->addWidget(m_submit);
}

void AddContactPage::showEvent(QShowEvent *e) {
  Page::showEvent(e);
  // Only the first showing sets the focus, so coming back to the page leaves it where the user had
  // it.
  if (!m_focused) {
    m_focused = true;
    // The zero timer waits until the show event has been handled. With m_nickname as its context,
    // the call is dropped if the field is gone by then.
    QTimer::singleShot(0, m_nickname, [n = m_nickname] { n->setFocus(Qt::OtherFocusReason); });
  }
}

bool AddContactPage::eventFilter(QObject *watched, QEvent *event) {
  if (watched == m_vlad) {
    if (event->type() == QEvent::KeyPress) {
      auto *key = static_cast<QKeyEvent *>(event);
      // Shift+Return is let through and still breaks the line. Returning true keeps the plain key
      // from reaching the field as well.
      if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
          !(key->modifiers() & Qt::ShiftModifier)) {
        submit();
        return true;
      }
    }
  }
  return Page::eventFilter(watched, event);
}

// Replaces the whole field rather than inserting at the cursor. An empty or blank clipboard leaves
// the typed text alone.
void AddContactPage::paste() {
  if (m_busy)
    return;
  const QString text = QGuiApplication::clipboard()->text().trimmed();
  if (text.isEmpty())
    return;
  m_vlad->setPlainText(text.left(kMaxVladChars));
  m_vlad->moveCursor(QTextCursor::End);
}

void AddContactPage::setBusy(bool busy) {
  m_busy = busy;
  m_submit->setBusy(busy);
  // The whole form ignores input while the network answers; the typed text stays.
  for (QWidget *w :
       {static_cast<QWidget *>(m_nickname), static_cast<QWidget *>(m_vlad), static_cast<QWidget *>(m_paste)})
    w->setEnabled(!busy);
}

QCoro::Task<void> AddContactPage::submit() {
  if (m_busy)
    co_return;
  // The page may be closed and destroyed during the wait, so no member may be touched after
  // co_await until self is checked.
  QPointer<AddContactPage> self(this);
  setBusy(true);
  m_error->hide();
  // These copies live in the coroutine's frame, so the lookup afterwards uses the same owner and
  // VLAD that were sent, whatever happens to the page.
  const OwnerContext owner = m_owner;
  const QString nickname = m_nickname->text(), vlad = m_vlad->toPlainText();
  const std::optional<QString> error = co_await m_transport.addContact(owner, nickname, vlad);
  if (!self)
    co_return;
  // No error is not enough: the contact must also be in the store, under the trimmed, lower-case
  // VLAD. If it isn't, the code falls through to the failure below with the default message. On
  // success the form stays busy while the page finishes.
  if (!error) {
    const QString key = vlad.trimmed().toLower();
    if (const auto contact = MessagingStore::instance().contact(owner.id, key)) {
      finish(QVariant::fromValue(*contact));
      co_return;
    }
  }
  // Has to come before the setFocus below, since a disabled field can't take the focus.
  setBusy(false);
  m_error->set(ResultKind::error,
               error.value_or(QStringLiteral("Couldn't find that identity on the network. Is it published?")),
               QStringLiteral("Couldn't add contact"));
  m_error->show();
  // Every refusal is about the VLAD: the keyboard goes back there, and Return tries again.
  m_vlad->setFocus(Qt::OtherFocusReason);
}

} // namespace tallowmark
