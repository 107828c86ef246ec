#include "win32/picture_painter.h"

// GDI+ needs the COM declarations that WIN32_LEAN_AND_MEAN leaves out.
#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <climits>
#include <string>

#include "win32/text_conversion.h"

namespace velmora {

namespace {

Gdiplus::Color ColorOf(Argb argb) { return Gdiplus::Color(static_cast<Gdiplus::ARGB>(argb)); }

struct Offset {
    int dx = 0, dy = 0;
};

// How far [low, high) moves to lie inside [0, size); a block larger than that keeps its start.
int ShiftInto(int low, int high, int size) {
    if (high > size) return std::max(size - high, -low);
    return low < 0 ? -low : 0;
}

// A target near an edge puts its prompt partly off the screen: the picture's text moves, as one
// block so that its lines keep their places to each other, just inside the screen.
Offset TextOffset(HDC dc, const Picture& picture) {
    if (picture.width <= 0 || picture.height <= 0) return {};
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (const DrawOp& op : picture.ops) {
        if (op.kind != DrawOp::Kind::Text) continue;
        const std::wstring text = vfw::Widen(op.text);
        SIZE size{};
        if (!::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size)) continue;
        left = std::min(left, op.x);
        top = std::min(top, op.y);
        right = std::max(right, op.x + static_cast<int>(size.cx));
        bottom = std::max(bottom, op.y + static_cast<int>(size.cy));
    }
    if (left > right) return {};
    return {ShiftInto(left, right, picture.width), ShiftInto(top, bottom, picture.height)};
}

// Text goes through the context itself: default font, black on opaque white.
void PaintText(Gdiplus::Graphics& graphics, const DrawOp& op, Offset offset) {
    HDC dc = graphics.GetHDC();
    ::SetBkMode(dc, OPAQUE);
    ::SetBkColor(dc, RGB(255, 255, 255));
    ::SetTextColor(dc, RGB(0, 0, 0));
    const std::wstring text = vfw::Widen(op.text);
    ::TextOutW(dc, op.x + offset.dx, op.y + offset.dy, text.c_str(), static_cast<int>(text.size()));
    graphics.ReleaseHDC(dc);
}

void PaintShape(Gdiplus::Graphics& graphics, const DrawOp& op) {
    using Kind = DrawOp::Kind;
    const Gdiplus::Color color = ColorOf(op.color);
    if (op.kind == Kind::FillRect || op.kind == Kind::FillEllipse) {
        Gdiplus::SolidBrush brush(color);
        if (op.kind == Kind::FillRect) {
            graphics.FillRectangle(&brush, op.x, op.y, op.width, op.height);
        } else {
            graphics.FillEllipse(&brush, op.x, op.y, op.width, op.height);
        }
        return;
    }
    Gdiplus::Pen pen(color, op.penWidth);
    switch (op.kind) {
        case Kind::Line: graphics.DrawLine(&pen, op.x, op.y, op.x2, op.y2); break;
        case Kind::OutlineEllipse: graphics.DrawEllipse(&pen, op.x, op.y, op.width, op.height); break;
        case Kind::OutlineRect: graphics.DrawRectangle(&pen, op.x, op.y, op.width, op.height); break;
        default: break;
    }
}

}  // namespace

void PaintPicture(HDC dc, const Picture& picture) {
    // Measured before GDI+ takes the context: the text is drawn with the context's own font.
    const Offset textOffset = TextOffset(dc, picture);
    Gdiplus::Graphics graphics(dc);
    if (picture.antiAlias) graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    for (const DrawOp& op : picture.ops) {
        if (op.kind == DrawOp::Kind::Text) {
            PaintText(graphics, op, textOffset);
        } else {
            PaintShape(graphics, op);
        }
    }
}

}  // namespace velmora
