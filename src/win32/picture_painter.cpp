#include "win32/picture_painter.h"

// GDI+ needs the COM declarations that WIN32_LEAN_AND_MEAN leaves out.
#include <objidl.h>
#include <gdiplus.h>

#include "win32/text_conversion.h"

namespace velmora {

namespace {

Gdiplus::Color ColorOf(Argb argb) { return Gdiplus::Color(static_cast<Gdiplus::ARGB>(argb)); }

// Text goes through the context itself: default font, black on opaque white.
void PaintText(Gdiplus::Graphics& graphics, const DrawOp& op) {
    HDC dc = graphics.GetHDC();
    ::SetBkMode(dc, OPAQUE);
    ::SetBkColor(dc, RGB(255, 255, 255));
    ::SetTextColor(dc, RGB(0, 0, 0));
    const std::wstring text = vfw::Widen(op.text);
    ::TextOutW(dc, op.x, op.y, text.c_str(), static_cast<int>(text.size()));
    graphics.ReleaseHDC(dc);
}

void PaintOp(Gdiplus::Graphics& graphics, const DrawOp& op) {
    using Kind = DrawOp::Kind;
    switch (op.kind) {
        case Kind::FillRect: {
            Gdiplus::SolidBrush brush(ColorOf(op.color));
            graphics.FillRectangle(&brush, op.x, op.y, op.width, op.height);
            break;
        }
        case Kind::Line: {
            Gdiplus::Pen pen(ColorOf(op.color), op.penWidth);
            graphics.DrawLine(&pen, op.x, op.y, op.x2, op.y2);
            break;
        }
        case Kind::Text:
            PaintText(graphics, op);
            break;
        case Kind::OutlineEllipse: {
            Gdiplus::Pen pen(ColorOf(op.color), op.penWidth);
            graphics.DrawEllipse(&pen, op.x, op.y, op.width, op.height);
            break;
        }
        case Kind::FillEllipse: {
            Gdiplus::SolidBrush brush(ColorOf(op.color));
            graphics.FillEllipse(&brush, op.x, op.y, op.width, op.height);
            break;
        }
        case Kind::OutlineRect: {
            Gdiplus::Pen pen(ColorOf(op.color), op.penWidth);
            graphics.DrawRectangle(&pen, op.x, op.y, op.width, op.height);
            break;
        }
    }
}

}  // namespace

void PaintPicture(HDC dc, const Picture& picture) {
    Gdiplus::Graphics graphics(dc);
    if (picture.antiAlias) graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    for (const DrawOp& op : picture.ops) PaintOp(graphics, op);
}

}  // namespace velmora
