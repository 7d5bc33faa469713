/*
 * A message field that grows with its text, next to a send button, both reporting to callbacks
 * given by the owner. Edits emit textChanged, which refits the height and then passes the text on;
 * a click or a plain Enter calls the send callback. The composer doesn't enter the sending state
 * or clear the text by itself: the owner calls setSending() and clear(). Until setSending(false)
 * is called, clicks and Enter start no further send.
 */
#include "ChatComposer.h"

#include "ChatLayout.h"

#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"
#include "ui/widgets/BusyIndicator.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolButton>

#include <cmath>

namespace tallowmark {

namespace {
constexpr int kButtonSize = 40;
} // namespace

ChatComposer::ChatComposer(std::function<void()> send, bool enterToSend, bool sending, const QString &hint,
                           std::function<void(const QString &)> changed, QWidget *parent)
    : QWidget(parent), m_send(std::move(send)), m_changed(std::move(changed)), m_enterToSend(enterToSend),
      m_sending(sending) {
  setObjectName(QStringLiteral("chatComposer"));
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 10);
  row->setSpacing(8);

  m_edit = new QPlainTextEdit(this);
  m_edit->setObjectName(QStringLiteral("chatComposerField"));
  m_edit->setPlaceholderText(hint);
  m_edit->setAccessibleName(hint);
  m_edit->setTabChangesFocus(true);
  m_edit->setFrameShape(QFrame::NoFrame);
  m_edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_edit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  m_edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  m_edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // fitHeight() computes the height from line count and padding alone, so the document must add no
  // margin.
  m_edit->document()->setDocumentMargin(0);
  m_edit->setFont(chatTextFont(ChatText::composer));
  // The filter sees key presses before the editor does, which lets Enter send without first
  // inserting a line break.
  m_edit->installEventFilter(this);
  // Also runs for setText() and clear(), so the owner's callback hears of its own changes too. The
  // height is already refitted when it is called.
  connect(m_edit, &QPlainTextEdit::textChanged, this, [this] {
    fitHeight();
    if (m_changed)
      m_changed(text());
  });
  row->addWidget(m_edit, 1, Qt::AlignBottom);

  m_button = new QToolButton(this);
  m_button->setObjectName(QStringLiteral("chatComposerSend"));
  m_button->setFixedSize(kButtonSize, kButtonSize);
  m_button->setIconSize(QSize(20, 20));
  m_button->setCursor(Qt::PointingHandCursor);
  m_button->setAccessibleName(QStringLiteral("Send"));
  // The button stays enabled during a send, so the flag is what blocks a second one.
  connect(m_button, &QToolButton::clicked, this, [this] {
    if (!m_sending && m_send)
      m_send();
  });
  m_spinner = new BusyIndicator(20, Tone::onAccent, m_button);
  m_spinner->setObjectName(QStringLiteral("chatComposerSpinner"));
  m_spinner->move((kButtonSize - 20) / 2, (kButtonSize - 20) / 2);
  // The spinner covers the middle of the button; this lets clicks there reach the button.
  m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(m_button, 0, Qt::AlignBottom);

  setSurface(m_edit, SurfaceRole::inset);
  setButtonKind(m_button, ButtonKind::filled);
  // The setters run here to give the icon, spinner and tooltip their first state, which the
  // initialised fields alone don't do.
  setSending(sending);
  setEnterToSend(enterToSend);
  fitHeight();
}

QString ChatComposer::text() const {
  return m_edit->toPlainText();
}

void ChatComposer::setText(const QString &text) {
  m_edit->setPlainText(text);
  m_edit->moveCursor(QTextCursor::End);
}

void ChatComposer::clear() {
  m_edit->clear();
}

void ChatComposer::setSending(bool sending) {
  m_sending = sending;
  m_button->setIcon(sending ? QIcon() : glyphIcon(IconKind::send, Tone::onAccent, 20));
  m_spinner->setVisible(sending);
  m_button->setProperty("sending", sending);
}

void ChatComposer::setEnterToSend(bool on) {
  m_enterToSend = on;
  m_button->setToolTip(on ? QStringLiteral("Send (Enter)") : QStringLiteral("Send"));
}

// One line at first, growing with the text up to five lines; past that the field scrolls.
void ChatComposer::fitHeight() {
  const QFontMetricsF fm(m_edit->font());
  int lines = 0;
  const int width = std::max(1, m_edit->viewport()->width());
  for (QTextBlock b = m_edit->document()->begin(); b.isValid(); b = b.next()) {
    const int n = b.layout() ? b.layout()->lineCount() : 0;
    // A block not laid out yet has no line count, so its lines are estimated from the text width:
    // 450 pixels of text in a field 200 wide gives 2.25, rounded up to 3. An empty block counts as
    // one line.
    lines += n > 0 ? n : std::max(1, int(std::ceil(fm.horizontalAdvance(b.text()) / width)));
    // Further blocks can't change the result, so a long pasted text isn't walked to its end.
    if (lines >= kMaxLines)
      break;
  }
  // The scroll bar only once the field stops growing.
  m_edit->setVerticalScrollBarPolicy(lines >= kMaxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  // A single wrapped block can overshoot the limit: 12 lines become 5.
  lines = std::clamp(lines, 1, kMaxLines);
  m_edit->setFixedHeight(int(std::ceil(lines * fm.lineSpacing())) + 2 * kInsetPadding.height());
}

bool ChatComposer::eventFilter(QObject *watched, QEvent *event) {
  if (watched == m_edit && event->type() == QEvent::KeyPress) {
    auto *key = static_cast<QKeyEvent *>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Only these four modifiers count. Enter on the number pad carries a keypad modifier, which is
    // left out here so that it sends as well.
    const auto mods =
        key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (enter && m_enterToSend && mods == Qt::NoModifier) {
      // Also when held down and repeating; never while a send runs.
      if (!m_sending && m_send)
        m_send();
      // Consumed even when a send is running, so Enter doesn't break the line in that case either.
      return true;
    }
  }
  // A new width changes how the text wraps, and with it the number of lines.
  if (watched == m_edit && event->type() == QEvent::Resize)
    fitHeight();
  return QWidget::eventFilter(watched, event);
}

void ChatComposer::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), TmColors::background());
  // The half-pixel inset keeps the antialiased edge inside the editor's area.
  const QRectF field = QRectF(m_edit->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(Qt::NoPen);
  p.setBrush(TmColors::field());
  // A low field gets fully round ends, while a tall one stops at 22: a rectangle 35 high uses
  // 17.5, one 100 high uses 22.
  const double r = std::min(22.0, field.height() / 2);
  p.drawRoundedRect(field, r, r);
}

} // namespace tallowmark
