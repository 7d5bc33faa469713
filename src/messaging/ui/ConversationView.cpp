/*
 * Shows a stored conversation as a header, a message list, a note and a disabled composer. The
 * constructor copies the messages and builds the widgets once; rebuild() then turns the copy into
 * bubbles and applies the settings. A change of the Enter key or text scale setting runs rebuild()
 * again, always from that same copy, so messages stored later do not appear here.
 */
#include "ConversationView.h"

#include "ChatComposer.h"
#include "ChatHeader.h"
#include "ChatLayout.h"
#include "MessageListView.h"
#include "ui/Style.h"
#include "ui/widgets/Avatar.h"

#include "settings/SettingsController.h"
#include "ui/Palette.h"
#include "ui/Theme.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace tallowmark {

QString ConversationView::noteText() {
  return QStringLiteral(
      "This contact is no longer stored, so nothing can be sent here. The history stays readable.");
}

ConversationView::ConversationView(const Conversation &conversation, std::function<void()> back,
                                   QWidget *parent)
    : QWidget(parent), m_messages(conversation.messages), m_conversation(conversation) {
  setObjectName(QStringLiteral("conversationView"));
  auto *col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  // Created without a parent and passed to the header, which places it under the name.
  auto *subtitle = new QLabel(QStringLiteral("Sample conversation (demo mode)"));
  subtitle->setObjectName(QStringLiteral("chatHeaderSubtitle"));
  setTextRole(subtitle, TextRole::caption, Tone::warning);
  m_header = new ChatHeader(Avatar::initialsFor(conversation.name),
                            QColor::fromRgba(Avatar::accentFor(conversation.avatarId())), conversation.name,
                            subtitle, conversation.verified, std::move(back), {}, {}, this);
  col->addWidget(m_header);
  m_list = new MessageListView(this);
  col->addWidget(m_list, 1);
  m_note = new QLabel(noteText(), this);
  m_note->setObjectName(QStringLiteral("conversationReadOnlyNote"));
  m_note->setWordWrap(true);
  m_note->setAlignment(Qt::AlignCenter);
  m_note->setContentsMargins(16, 6, 16, 0);
  setTextRole(m_note, TextRole::caption, Tone::secondary);
  col->addWidget(m_note);
  // Sending here would show a message that nobody can receive as if it were sent: the composer
  // stays, disabled, and its send action does nothing.
  m_composer = new ChatComposer([] {}, SettingsController::instance().enterToSend, false,
                                QStringLiteral("Signed message"), {}, this);
  m_composer->setEnabled(false);
  col->addWidget(m_composer);
  // Other settings are ignored, as a rebuild replaces all bubbles. With this as the context
  // object, the connection ends with the view.
  connect(&SettingsController::instance(), &SettingsController::changed, this,
          [this](const SettingsFields &fields) {
            if (fields.any({SettingsField::enterToSend, SettingsField::messageTextScale}))
              rebuild();
          });
  rebuild();
  // Comes after rebuild(), so the list has its messages by then. It is not part of rebuild(), so a
  // settings change does not ask for a jump to the end.
  m_list->scrollToEndLater();
}

// Fills in just text, time and side; the other bubble fields keep their defaults, so no status or
// sender is set. The text scale goes to the list as a whole rather than into each bubble.
void ConversationView::rebuild() {
  const auto &settings = SettingsController::instance();
  m_composer->setEnterToSend(settings.enterToSend);
  m_list->setTextScale(settings.messageTextScale);
  QList<BubbleData> bubbles;
  bubbles.reserve(m_messages.size());
  for (const ChatMessage &m : m_messages) {
    BubbleData b;
    b.text = m.text;
    b.time = m.time;
    b.mine = m.mine;
    bubbles.append(b);
  }
  m_list->setMessages(bubbles);
}

} // namespace tallowmark
