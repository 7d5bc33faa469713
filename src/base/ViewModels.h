// Small values the chat screens share.
#pragma once

#include "platform/Clock.h"

#include <QList>
#include <QString>

#include <optional>

namespace tallowmark {

struct ChatMessage {
  QString text;
  LocalTime time;
  bool mine = false;

  bool operator==(const ChatMessage &) const = default;
};

struct Conversation {
  QString name;
  // Oldest first and never empty: the builders put a placeholder into an empty thread.
  QList<ChatMessage> messages;
  bool verified = false;
  // The peer's VLAD hex, or the group thread key.
  QString threadKey;
  QString ownerId;
  std::optional<QString> groupId;

  const ChatMessage &last() const { return messages.constLast(); }
  // What the avatar's colour is drawn from: the group's id, else the peer's.
  QString avatarId() const { return groupId.value_or(threadKey); }
  LocalTime updatedAt() const { return last().time; }

  bool operator==(const Conversation &) const = default;
};

struct LinkPreview {
  QString title;
  std::optional<QString> description;
  QString host;
  std::optional<QString> imageUrl;

  bool operator==(const LinkPreview &) const = default;
};

} // namespace tallowmark
