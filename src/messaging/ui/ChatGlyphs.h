// The glyphs of the chat screens beyond the kit's icons: drawn with the painter like the kit's.
#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace tallowmark {

enum class ChatGlyph { send, back, image, tick, doubleTick, clock, alert, verified, shield, remove };

// Drawn into box, on a 24-unit grid.
void paintChatGlyph(QPainter &p, ChatGlyph glyph, const QRectF &box, const QColor &color);
QIcon chatGlyphIcon(ChatGlyph glyph, const QColor &color, int size = 24);

} // namespace tallowmark
