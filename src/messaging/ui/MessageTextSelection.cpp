#include "MessageTextSelection.h"

#include "ui/Palette.h"
#include "ui/Style.h"

#include <QClipboard>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>

namespace tallowmark {

MessageTextSelection::MessageTextSelection(QWidget *parent) : QTextEdit(parent) {
  setObjectName(QStringLiteral("messageTextSelection"));
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setAcceptRichText(false);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  document()->setDocumentMargin(0);
  viewport()->setAutoFillBackground(false);
  setAttribute(Qt::WA_TranslucentBackground);
  setSurface(this, SurfaceRole::clear);
  hide();
}

void MessageTextSelection::open(int message, const MessageBubble &bubble, QPoint bubbleTopLeft) {
  m_message = message;
  const BubbleData &d = bubble.data();
  const QFont font = MessageBubble::textFont(d.textScale, d.muted);
  setFont(font);
  document()->setDefaultFont(font);
  // Laid out as the bubble paints it: the same wrapping at the same width, each line in a slot
  // of the bubble's line height with the text centred in it.
  setLineWrapMode(bubble.isSingleLine() ? QTextEdit::NoWrap : QTextEdit::FixedPixelWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  const QRectF text = bubble.textRect();
  setLineWrapColumnOrWidth(int(text.width()));
  setPlainText(d.text);
  QTextCursor all(document());
  all.select(QTextCursor::Document);
  QTextBlockFormat block;
  block.setLineHeight(bubble.lineHeight(), QTextBlockFormat::FixedHeight);
  all.mergeBlockFormat(block);
  // The links look as the bubble draws them.
  for (const TextRange &r : bubble.links()) {
    QTextCursor link(document());
    link.setPosition(int(r.start));
    link.setPosition(int(r.start + r.length), QTextCursor::KeepAnchor);
    QTextCharFormat f;
    f.setForeground(bubble.linkColor());
    f.setFontUnderline(true);
    link.mergeCharFormat(f);
  }
  const double slack = (bubble.lineHeight() - QFontMetricsF(font).height()) / 2;

  QPalette pal = palette();
  pal.setColor(QPalette::Text, bubble.textColor());
  pal.setColor(QPalette::Base, Qt::transparent);
  if (d.mine) {
    pal.setColor(QPalette::Highlight, withAlpha(toneColor(Tone::onAccent), 0.35));
    pal.setColor(QPalette::HighlightedText, toneColor(Tone::onAccent));
  } else {
    pal.setColor(QPalette::Highlight, QColor::fromRgba(TmColors::active().bubbleOut));
    pal.setColor(QPalette::HighlightedText, toneColor(Tone::onAccent));
  }
  setPalette(pal);

  m_offset = QPoint(int(std::round(text.left())), int(std::round(text.top() + slack)));
  // A little room at the end, so the last glyph of a single line never wraps or clips.
  resize(int(std::ceil(text.width())) + (bubble.isSingleLine() ? 4 : 0), int(std::ceil(text.height())));
  moveBubbleTo(bubbleTopLeft);
  show();
  raise();
  setFocus(Qt::MouseFocusReason);
}

void MessageTextSelection::moveBubbleTo(QPoint bubbleTopLeft) {
  move(bubbleTopLeft + m_offset);
}

void MessageTextSelection::close() {
  if (m_message < 0)
    return;
  const int message = m_message;
  m_message = -1;
  hide();
  clear();
  emit closed(message);
}

void MessageTextSelection::focusOutEvent(QFocusEvent *e) {
  QTextEdit::focusOutEvent(e);
  // Its own context menu takes the focus for a moment; anything else ends the selection.
  if (e->reason() != Qt::PopupFocusReason)
    close();
}

void MessageTextSelection::keyPressEvent(QKeyEvent *e) {
  if (e->key() == Qt::Key_Escape && textCursor().hasSelection()) {
    close();
    return;
  }
  // Nothing selected: the whole message, as the list's Ctrl+C copies it.
  if (e->matches(QKeySequence::Copy) && !textCursor().hasSelection()) {
    QGuiApplication::clipboard()->setText(toPlainText());
    return;
  }
  QTextEdit::keyPressEvent(e);
}

} // namespace tallowmark
