// One message bubble, painted: own messages at the trailing side in the brand blue, others' at
// the leading side; radius 18 except the lower corner on the sender's side (4). From top to
// bottom: the link preview, the sender label, the text, the time with the status mark, the note.
// A bubble is a value laid out for its data; the message lists paint it, so a thread of any
// length builds no widget per message.
#pragma once

#include "messaging/LinkPreviewParser.h"

#include "base/ViewModels.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;

namespace tallowmark {

// The mark after the time.
enum class BubbleStatus {
  none,
  // My message: stored here, no storing node has confirmed it yet; it goes out by itself.
  pending,
  // My message: the network refused it; the note says why.
  notSent,
  delivered,
  read,
  signatureVerified,
  signedByStranger,
  signatureUnverified,
  history
};

// The mark of someone else's message: verified only for a contact the user added; a good signature
// from anyone else says no more than that the sender holds some key.
BubbleStatus signatureStatus(bool signatureChecked, bool fromAddedContact);

// The preview element of a bubble: the load chip, the chip while loading, or a body.
struct BubblePreview {
  enum class Kind { chip, loading, body };
  Kind kind = Kind::body;
  LinkPreview preview;
  // The decoded image of the body, when one is to be shown and has loaded.
  QImage image;
  QString tooltip;
};

struct BubbleData {
  QString text;
  LocalTime time;
  bool mine = false;
  double maxWidth = 560;
  double textScale = 1.0;
  bool muted = false;
  std::optional<BubblePreview> preview;
  BubbleStatus status = BubbleStatus::none;
  std::optional<QString> note;
  std::optional<QString> sender;
  std::optional<QColor> senderColor;
};

class MessageBubble {
public:
  static constexpr double kRadius = 18;
  static constexpr double kTailRadius = 4;
  static constexpr double kPadH = 12;
  static constexpr double kPadV = 8;

  explicit MessageBubble(const BubbleData &data);
  // The height of the bubble the data would make at that width, scale and preview, without
  // copying the data (the lists measure every message).
  static double measureHeight(const BubbleData &data, double maxWidth, double textScale,
                              const BubblePreview *preview);
  // The same from the text's length and line breaks, without shaping it: what a long list
  // lays out rows it has not shown yet with.
  static double estimateHeight(const BubbleData &data, double maxWidth, double textScale,
                               const BubblePreview *preview);

  const BubbleData &data() const { return m_data; }
  QSizeF size() const { return m_size; }
  // Parts, relative to the bubble's top left corner.
  QRectF previewRect() const { return m_previewRect; }
  QRectF textRect() const { return m_textRect; }
  QRectF statusRect() const { return m_statusRect; }

  // withText false leaves the text out (a selectable copy of it lies over the bubble).
  void paint(QPainter &p, const QPointF &topLeft, bool withText = true) const;
  double lineHeight() const { return m_lineHeight; }
  bool isSingleLine() const { return m_singleLine; }
  // The rounded outline with the small corner on the sender's side.
  static QPainterPath shape(const QRectF &box, bool mine);

  // The web addresses in the text, drawn as links; the one at a point of the bubble, if any.
  QList<TextRange> links() const;
  std::optional<QString> linkAt(const QPointF &local) const;
  QColor linkColor() const;

  QColor background() const;
  QColor textColor() const;
  QColor secondaryColor() const;

  static QFont textFont(double scale, bool muted);
  static QString statusTooltip(BubbleStatus status);

private:
  struct Geometry {
    QSizeF size;
    QRectF previewRect, textRect, statusRect;
    double lineHeight = 0;
    bool singleLine = true;
  };
  static Geometry layout(const BubbleData &data, double maxWidth, double textScale,
                         const BubblePreview *preview, bool estimate = false);

  // The width the text is laid out at when painted.
  double layoutWidth() const;

  BubbleData m_data;
  QSizeF m_size;
  QRectF m_previewRect;
  QRectF m_textRect;
  QRectF m_statusRect;
  double m_lineHeight = 0;
  bool m_singleLine = true;
};

} // namespace tallowmark
