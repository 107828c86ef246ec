// The one painter of calibration pictures, on a real (Wine) GDI/GDI+: the frame-mode picture of
// a point drawn into a bitmap, read back pixel by pixel.
#include <gtest/gtest.h>

#include "win32_test_support.h"

#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <climits>
#include <cwchar>
#include <cstdint>
#include <vector>

#include "core/calib/frame_calibration.h"
#include "win32/picture_painter.h"

namespace velmora::test {
namespace {

constexpr int kWidth = 800, kHeight = 600;
constexpr uint32_t kWhitePixel = 0xFFFFFF;
constexpr uint32_t kBluePixel = 0x2828BE;  // 0xRRGGBB

class PictureCanvas : public ::testing::Test {
protected:
    void SetUp() override {
        Gdiplus::GdiplusStartupInput input;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &input, nullptr), Gdiplus::Ok);
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = kWidth;
        info.bmiHeader.biHeight = -kHeight;  // top-down: row 0 first
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        dc_ = CreateCompatibleDC(nullptr);
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
        ASSERT_TRUE(dc_ && bitmap_ && bits_);
        old_ = SelectObject(dc_, bitmap_);
        // Something that is neither white nor blue, so that unpainted pixels show.
        for (int i = 0; i < kWidth * kHeight; ++i) bits_[i] = 0x123456;
    }
    void TearDown() override {
        if (dc_) {
            SelectObject(dc_, old_);
            DeleteDC(dc_);
        }
        if (bitmap_) DeleteObject(bitmap_);
        Gdiplus::GdiplusShutdown(token_);
    }
    uint32_t Pixel(int x, int y) const { return bits_[y * kWidth + x] & 0xFFFFFF; }
    bool Dark(int x, int y) const {
        const uint32_t p = Pixel(x, y);
        return ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 300;
    }

    // The prompt's two lines around a target as the context's default font measures them.
    RECT PromptBlock(ScreenPoint p) const {
        struct Line {
            int dx, dy;
            const wchar_t* text;
        } lines[] = {{-100, 40, L"Please press the cross center"}, {-50, 60, L"for one second."}};
        RECT r{LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN};
        for (const Line& line : lines) {
            SIZE size{};
            EXPECT_TRUE(GetTextExtentPoint32W(dc_, line.text, static_cast<int>(wcslen(line.text)), &size));
            r.left = std::min<LONG>(r.left, p.x + line.dx);
            r.top = std::min<LONG>(r.top, p.y + line.dy);
            r.right = std::max<LONG>(r.right, p.x + line.dx + size.cx);
            r.bottom = std::max<LONG>(r.bottom, p.y + line.dy + size.cy);
        }
        return r;
    }

    // How far a block [low, high) must move to lie inside [0, size): not at all when it fits.
    static LONG ExpectedShift(LONG low, LONG high, LONG size) {
        if (high > size) return std::max(size - high, -low);
        return low < 0 ? -low : 0;
    }

    ULONG_PTR token_ = 0;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
    uint32_t* bits_ = nullptr;
};

TEST_F(PictureCanvas, FramePointIsABlueCrossWithItsPromptOnWhite) {
    // Point 2 of 9, standard order: the top-middle target at (400, 60).
    PaintPicture(dc_, FrameCalibrationPicture(9, 2, 0x10C4, kWidth, kHeight));
    GdiFlush();
    const int x = 400, y = 60;

    // Both lines reach 30 pixels out; the 2-pixel pen covers the centre.
    for (int d : {-29, -15, 0, 15, 29}) {
        EXPECT_EQ(Pixel(x + d, y), kBluePixel) << "horizontal line at dx " << d;
        EXPECT_EQ(Pixel(x, y + d), kBluePixel) << "vertical line at dy " << d;
    }
    int rows = 0, cols = 0;
    for (int d = -4; d <= 4; ++d) {
        rows += Pixel(x + 10, y + d) == kBluePixel;
        cols += Pixel(x + d, y + 10) == kBluePixel;
    }
    EXPECT_EQ(rows, 2) << "pen width 2";
    EXPECT_EQ(cols, 2) << "pen width 2";
    EXPECT_EQ(Pixel(x + 33, y), kWhitePixel);
    EXPECT_EQ(Pixel(x, y + 33), kWhitePixel);
    EXPECT_EQ(Pixel(x + 10, y + 10), kWhitePixel);

    // The prompt: two lines of black text from (300, 100) and (350, 120).
    struct Band {
        int top, bottom, left;
    } bands[] = {{100, 119, x - 100}, {120, 139, x - 50}};
    for (const Band& b : bands) {
        int leftmost = kWidth, dark = 0;
        for (int py = b.top; py <= b.bottom; ++py) {
            for (int px = x - 40 - 100; px < kWidth; ++px) {
                if (!Dark(px, py)) continue;
                ++dark;
                if (px < leftmost) leftmost = px;
            }
        }
        EXPECT_GT(dark, 50) << "no text in the band from y " << b.top;
        EXPECT_GE(leftmost, b.left);
        EXPECT_LE(leftmost, b.left + 6);
    }

    // Everything else is white: the whole bitmap was filled.
    for (int py = 0; py < kHeight; ++py) {
        for (int px = 0; px < kWidth; ++px) {
            const bool cross = (px >= x - 31 && px <= x + 31 && py >= y - 31 && py <= y + 31);
            const bool prompt = (px >= x - 110 && py >= 95 && py <= 145);
            if (cross || prompt) continue;
            ASSERT_EQ(Pixel(px, py), kWhitePixel) << "at (" << px << ", " << py << ")";
        }
    }
}

// A target near an edge still shows its whole prompt: the two lines move together, just inside.
TEST_F(PictureCanvas, PromptNearAnEdgeStaysWholeOnTheScreen) {
    // Only the prompt of a point: its dark pixels, relative to the first one.
    auto prompt = [this](int point) {
        Picture picture = FrameCalibrationPicture(25, point, 0x10C4, kWidth, kHeight);
        picture.ops.erase(std::remove_if(picture.ops.begin(), picture.ops.end(),
                                         [](const DrawOp& op) { return op.kind == DrawOp::Kind::Line; }),
                          picture.ops.end());
        PaintPicture(dc_, picture);
        GdiFlush();
        std::vector<POINT> dark;
        for (int py = 0; py < kHeight; ++py) {
            for (int px = 0; px < kWidth; ++px) {
                if (Dark(px, py)) dark.push_back({px, py});
            }
        }
        return dark;
    };
    // Point 13, the centre: the prompt as drawn where nothing moves it.
    const std::vector<POINT> whole = prompt(13);
    ASSERT_GT(whole.size(), 100u);

    for (int point : {1, 5, 21, 25}) {  // the four corners
        SCOPED_TRACE(point);
        const std::vector<POINT> moved = prompt(point);
        ASSERT_EQ(moved.size(), whole.size()) << "part of the prompt is off the screen";
        const LONG dx = moved[0].x - whole[0].x, dy = moved[0].y - whole[0].y;
        for (size_t i = 0; i < whole.size(); ++i) {
            ASSERT_TRUE(moved[i].x == whole[i].x + dx && moved[i].y == whole[i].y + dy)
                << "the lines moved apart at dark pixel " << i;
        }
        // Against where the prompt stands for that target: moved exactly as far as an edge asks for
        // the text as this context's font measures it, and not at all where it fits.
        const ScreenPoint p = CalibrationPointPosition(25, point, false, kWidth, kHeight);
        const ScreenPoint centre = CalibrationPointPosition(25, 13, false, kWidth, kHeight);
        const LONG shiftX = dx - (p.x - centre.x), shiftY = dy - (p.y - centre.y);
        const RECT block = PromptBlock(p);
        EXPECT_EQ(shiftX, ExpectedShift(block.left, block.right, kWidth))
            << "prompt from x " << block.left << " to " << block.right;
        EXPECT_EQ(shiftY, ExpectedShift(block.top, block.bottom, kHeight))
            << "prompt from y " << block.top << " to " << block.bottom;
    }
}

TEST_F(PictureCanvas, WhiteScreenBetweenPoints) {
    PaintPicture(dc_, FrameCalibrationPicture(4, 5, 0x0483, kWidth, kHeight));
    GdiFlush();
    for (int py = 0; py < kHeight; py += 7) {
        for (int px = 0; px < kWidth; px += 7) ASSERT_EQ(Pixel(px, py), kWhitePixel);
    }
}

}  // namespace
}  // namespace velmora::test
