// calibPicture: the SDK-mode picture rendered off screen by the shell, asked for from another
// thread (the SDK's), copied to the window in one block, and copied again by the paint handler.
#include <gtest/gtest.h>

#include <objidl.h>
#include <gdiplus.h>

#include <thread>

#include "core/input/picture.h"
#include "win32/dialog_base.h"
#include "win32/res/resource.h"
#include "win32/unique_handle.h"
#include "win32/win32_shell.h"

namespace {

class PictureHost : public vfw::Dialog {
public:
    PictureHost() : vfw::Dialog(IDD_BOARD_LINK) {}
    Win32Shell* shell = nullptr;

private:
    LRESULT OnRunQueued(WPARAM, LPARAM) {
        shell->RunQueuedTasks();
        return 0;
    }
    VFW_DECLARE_MESSAGE_MAP(PictureHost)
};

VFW_BEGIN_MESSAGE_MAP(PictureHost)
    vfw::OnMessage(Win32Shell::kMsgRunQueued, &PictureHost::OnRunQueued),
VFW_END_MESSAGE_MAP(PictureHost)

struct CalibPictureTest : ::testing::Test {
    void SetUp() override {
        Gdiplus::GdiplusStartupInput input;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&gdiplusToken, &input, nullptr), Gdiplus::Ok);
        ASSERT_TRUE(host.Create(nullptr));
        host.shell = &shell;
    }
    void TearDown() override {
        shell.BeginClosing();
        Gdiplus::GdiplusShutdown(gdiplusToken);
    }
    template <typename Done>
    bool PumpUntil(Done done, DWORD timeoutMs = 3000) {
        DWORD start = ::GetTickCount();
        while (!done()) {
            if (::GetTickCount() - start > timeoutMs) return false;
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
            ::Sleep(5);
        }
        return true;
    }
    // What the paint handler would copy, read back through a bitmap of our own.
    COLORREF CopiedPixel(int x, int y) {
        vfw::WindowDc screen(nullptr);
        vfw::UniqueDc dc(::CreateCompatibleDC(screen.get()));
        vfw::UniqueBitmap target(::CreateCompatibleBitmap(screen.get(), kW, kH));
        screen.reset();
        HGDIOBJ old = ::SelectObject(dc.get(), target.get());
        ::PatBlt(dc.get(), 0, 0, kW, kH, BLACKNESS);
        shell.CopyCalibPicture(dc.get(), kW, kH);
        COLORREF c = ::GetPixel(dc.get(), x, y);
        ::SelectObject(dc.get(), old);
        return c;
    }

    static constexpr int kW = 200, kH = 120;
    ULONG_PTR gdiplusToken = 0;
    PictureHost host;
    Win32Shell shell{host, nullptr};
};

velmora::Picture TestPicture() {
    velmora::Picture p;
    p.antiAlias = true;
    p.ops.push_back(velmora::DrawOp::Fill(0, 0, 200, 120, velmora::kWhite));
    p.ops.push_back(velmora::DrawOp::EllipseFill(40, 40, 20, 20, velmora::kRed));
    p.ops.push_back(velmora::DrawOp::Rectangle(100, 20, 60, 80, velmora::kCrossBlue, 2.0f));
    velmora::AddCross(p, 150, 60);
    return p;
}

}  // namespace

TEST_F(CalibPictureTest, DrawnFromAnotherThreadOnTheWindowsThreadAndCopiedByThePaint) {
    std::thread sdkThread([&] {
        shell.CreateCalibPicture(kW, kH);  // waits for this thread to make it
        shell.DrawCalibPicture(TestPicture(), kW, kH);
    });
    // The drawing itself is done here, on the window's thread.
    EXPECT_TRUE(PumpUntil([&] { return CopiedPixel(50, 50) == RGB(255, 0, 0); }));
    sdkThread.join();

    EXPECT_EQ(CopiedPixel(5, 5), RGB(255, 255, 255));
    EXPECT_EQ(CopiedPixel(50, 50), RGB(255, 0, 0));  // the dot's centre
    EXPECT_EQ(CopiedPixel(150, 60), RGB(0x28, 0x28, 0xBE));  // the cross
    EXPECT_EQ(CopiedPixel(110, 80), RGB(255, 255, 255));  // inside the outline
    EXPECT_EQ(CopiedPixel(100, 80), RGB(0x28, 0x28, 0xBE));  // the outline
}

// The SDK may join its callback thread inside a call made on the window's thread: a callback
// that draws must not wait for that thread, or neither ever goes on.
TEST_F(CalibPictureTest, ADrawingCallbackNeverWaitsForTheWindowsThread) {
    shell.CreateCalibPicture(kW, kH);
    vfw::UniqueHandle returned(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread sdkThread([&] {
        shell.DrawCalibPicture(TestPicture(), kW, kH);
        ::SetEvent(returned.get());
    });
    // Waited for without pumping messages, as the SDK's DLLStopHotKeyCal joins its thread.
    const DWORD joined = ::WaitForSingleObject(returned.get(), 5000);
    EXPECT_EQ(joined, WAIT_OBJECT_0) << "the drawing callback waits for the window's thread";
    if (joined != WAIT_OBJECT_0) {
        shell.BeginClosing();  // lets it go, so that the test can end
    }
    sdkThread.join();
    EXPECT_TRUE(PumpUntil([&] { return CopiedPixel(50, 50) == RGB(255, 0, 0); }))
        << "the drawing was lost";
}

TEST_F(CalibPictureTest, NothingToCopyOrDrawIntoBeforeOneIsMade) {
    shell.DrawCalibPicture(TestPicture(), kW, kH);  // ignored: no picture yet
    EXPECT_EQ(CopiedPixel(50, 50), RGB(0, 0, 0));
    shell.CreateCalibPicture(kW, kH);
    shell.DrawCalibPicture(TestPicture(), kW, kH);
    EXPECT_EQ(CopiedPixel(50, 50), RGB(255, 0, 0));
}

TEST_F(CalibPictureTest, ANewPictureReplacesTheOldOne) {
    shell.CreateCalibPicture(kW, kH);
    shell.DrawCalibPicture(TestPicture(), kW, kH);
    shell.CreateCalibPicture(kW, kH);
    velmora::Picture white;
    white.ops.push_back(velmora::DrawOp::Fill(0, 0, kW, kH, velmora::kWhite));
    shell.DrawCalibPicture(white, kW, kH);
    EXPECT_EQ(CopiedPixel(50, 50), RGB(255, 255, 255));
}
