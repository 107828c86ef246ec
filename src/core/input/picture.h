// A calibration screen as data: the core computes the list of drawing operations, one painter in
// the shell renders any such list. Tests check coordinates and texts; screenshots check the painter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

using Argb = uint32_t;
constexpr Argb kCrossBlue = 0xFF2828BE;
constexpr Argb kWhite = 0xFFFFFFFF;
constexpr Argb kRed = 0xFFFF0000;
constexpr Argb kGreen = 0xFF00FF00;
constexpr float kCrossPenWidth = 2.0f;

struct DrawOp {
    enum class Kind : uint8_t {
        FillRect,        // x, y, width, height filled with color
        Line,            // (x, y) to (x2, y2), pen of color and penWidth
        Text,            // text with its top-left at (x, y): default font, black on opaque white
        OutlineEllipse,  // ellipse in the box x, y, width, height, pen of color and penWidth
        FillEllipse,     // ellipse in the box x, y, width, height filled with color
        OutlineRect,     // rectangle x, y, width, height, pen of color and penWidth
    };
    Kind kind = Kind::FillRect;
    int x = 0, y = 0;
    int x2 = 0, y2 = 0;          // Line only
    int width = 0, height = 0;   // shapes only
    Argb color = 0;
    float penWidth = 0;
    std::string text;            // Text only, UTF-8

    static DrawOp Fill(int x, int y, int w, int h, Argb color);
    static DrawOp LineOp(int x, int y, int x2, int y2, Argb color, float penWidth);
    static DrawOp TextOp(int x, int y, std::string text);
    static DrawOp Ellipse(int x, int y, int w, int h, Argb color, float penWidth);
    static DrawOp EllipseFill(int x, int y, int w, int h, Argb color);
    static DrawOp Rectangle(int x, int y, int w, int h, Argb color, float penWidth);

    bool operator==(const DrawOp& o) const;
};

struct Picture {
    bool antiAlias = false;  // smoothing for lines and shapes (text is never smoothed)
    // The screen it is drawn for: the painter moves the picture's text, as one block, as little
    // as it takes to lie inside it (0: no bound).
    int width = 0, height = 0;
    std::vector<DrawOp> ops;
};

// The cross of a calibration target: horizontal line first, then the vertical one.
void AddCross(Picture& picture, int x, int y);

}  // namespace velmora
