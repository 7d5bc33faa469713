// The link preview cards of one conversation's bubbles: what each shows (nothing, the load
// chip, the chip while loading, or the preview), the automatic load of a card once it is
// painted where the data settings allow it, and taps. Cards are plain state, not widgets.
#pragma once

#include "MessageBubble.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

namespace tallowmark {

class LinkPreviewCards : public QObject {
  Q_OBJECT
public:
  struct Card {
    QString url;
    // Loaded without asking: own messages and signed ones from contacts the user added; for
    // anyone else the card waits for a tap.
    bool trusted = false;
    std::optional<LinkPreview> preview;
    bool loaded = false;
    bool loading = false;
    bool scheduled = false;
    bool imageRequested = false;
  };

  explicit LinkPreviewCards(QObject *parent = nullptr);

  // The card of a message; a message whose address changed gets a fresh card.
  void setCard(int message, const QString &url, bool trusted);
  void removeFrom(int message);
  void remove(int message) { m_cards.remove(message); }
  const Card *card(int message) const;
  // The messages that have a card.
  QList<int> messages() const { return m_cards.keys(); }

  // What the bubble shows now; no side effects.
  std::optional<BubblePreview> element(int message) const;
  // The bubble was painted: where allowed, its load starts after this frame.
  void painted(int message);
  // A tap on the card: the chip loads, a preview copies its address.
  void tapped(int message, QWidget *context);

signals:
  // The card's look may have changed.
  void cardChanged(int message);

private:
  enum class Mode { none, chip, automatic };
  Mode mode(const Card &c) const;
  QCoro::Task<void> load(int message);
  QCoro::Task<void> loadImage(int message, QString url);

  QHash<int, Card> m_cards;
};

} // namespace tallowmark
