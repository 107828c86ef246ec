/*
 * Builds DrawOps by kind, compares them field by field, and adds the two lines of a calibration
 * cross to a Picture.
 */
#include "core/input/picture.h"

#include <utility>

namespace velmora {

namespace {
// Half the length of each cross arm: a cross at (100, 200) draws from (70, 200) to (130, 200),
// then from (100, 170) to (100, 230).
constexpr int kCrossHalf = 30;
}

DrawOp DrawOp::Fill(int x, int y, int w, int h, Argb color) {
    DrawOp op;
    op.kind = Kind::FillRect;
    op.x = x;
    op.y = y;
    op.width = w;
    op.height = h;
    op.color = color;
    return op;
}

DrawOp DrawOp::LineOp(int x, int y, int x2, int y2, Argb color, float penWidth) {
    DrawOp op;
    op.kind = Kind::Line;
    op.x = x;
    op.y = y;
    op.x2 = x2;
    op.y2 = y2;
    op.color = color;
    op.penWidth = penWidth;
    return op;
}

DrawOp DrawOp::TextOp(int x, int y, std::string text) {
    DrawOp op;
    op.kind = Kind::Text;
    op.x = x;
    op.y = y;
    op.text = std::move(text);
    return op;
}

// The three shape builders reuse Fill for the box and the colour, then change the kind; only the
// outline kinds set a pen width.
DrawOp DrawOp::Ellipse(int x, int y, int w, int h, Argb color, float penWidth) {
    DrawOp op = Fill(x, y, w, h, color);
    op.kind = Kind::OutlineEllipse;
    op.penWidth = penWidth;
    return op;
}

DrawOp DrawOp::EllipseFill(int x, int y, int w, int h, Argb color) {
    DrawOp op = Fill(x, y, w, h, color);
    op.kind = Kind::FillEllipse;
    return op;
}

DrawOp DrawOp::Rectangle(int x, int y, int w, int h, Argb color, float penWidth) {
    DrawOp op = Fill(x, y, w, h, color);
    op.kind = Kind::OutlineRect;
    op.penWidth = penWidth;
    return op;
}

// Every field takes part in the comparison, including the text and the exact float pen width.
bool DrawOp::operator==(const DrawOp& o) const {
    return kind == o.kind && x == o.x && y == o.y && x2 == o.x2 && y2 == o.y2 &&
           width == o.width && height == o.height && color == o.color &&
           penWidth == o.penWidth && text == o.text;
}

void AddCross(Picture& picture, int x, int y) {
    picture.ops.push_back(
        DrawOp::LineOp(x - kCrossHalf, y, x + kCrossHalf, y, kCrossBlue, kCrossPenWidth));
    picture.ops.push_back(
        DrawOp::LineOp(x, y - kCrossHalf, x, y + kCrossHalf, kCrossBlue, kCrossPenWidth));
}

}  // namespace velmora
