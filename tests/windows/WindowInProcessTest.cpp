// The Win32 window in this process, on the desktop its session gives it (window-shell.sh): what
// no other program can ask of the window under Wine, which hands no pointer across processes,
// moves no window between monitors of other dpis and shows no process another's icons: a dpi
// change's messages and the icons at the new dpi, and the taskbar's pictures of the window.
#include "Layout.h"
#include "TaskbarPreview.h"
#include "Unit1.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <objbase.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace {

form::PlaybackCalls NoPlayback() {
    form::PlaybackCalls calls;
    calls.FormCreate = [](playback::WindowPort *) { return true; };
    calls.StartWorker = [](const char *) {};
    calls.StopStream = [] {};
    calls.Preconnect = [](const char *) {};
    calls.DropPreconnects = [] {};
    return calls;
}

void HandleQueuedMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// The window shown, in the apartment the program gives it.
class WindowInProcess : public testing::Test {
  protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        form_ = std::make_unique<TForm1>(GetModuleHandleW(nullptr), NoPlayback());
        ASSERT_TRUE(form_->Created());
        form_->Show(SW_SHOWNORMAL);
        HandleQueuedMessages();
        window_ = form_->Handle();
    }
    void TearDown() override {
        form_.reset();
        CoUninitialize();
    }

    std::unique_ptr<TForm1> form_;
    HWND window_ = nullptr;
};

// The window's outer size for the layout's client area at `dpi`, by the system's own measure of
// its frame.
SIZE LayoutFrame(HWND window, int dpi) {
    RECT frame{0, 0, form::Scaled(2 * form::Band + form::ClientWidth, dpi),
               form::Scaled(2 * form::Band + form::ClientHeight, dpi)};
    AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)),
                             static_cast<UINT>(dpi));
    return {frame.right - frame.left, frame.bottom - frame.top};
}

// Counts the moves and size changes of the window it is put on.
LRESULT CALLBACK CountPlacements(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                 DWORD_PTR count) {
    if (msg == WM_WINDOWPOSCHANGED) {
        const UINT flags = reinterpret_cast<const WINDOWPOS *>(lParam)->flags;
        if ((flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE))
            ++*reinterpret_cast<int *>(count);
    }
    return DefSubclassProc(hwnd, msg, wParam, lParam);
}

// The control, wherever it lies among the window's descendants (the title line is its group
// box's).
HWND Control(HWND window, form::Id id) {
    const auto row = std::find_if(form::Controls.begin(), form::Controls.end(),
                                  [id](const form::Control &control) { return control.id == id; });
    struct Search {
        int id;
        HWND found;
    } search{100 + static_cast<int>(row - form::Controls.begin()), nullptr};
    EnumChildWindows(
        window,
        [](HWND child, LPARAM data) -> BOOL {
            auto &s = *reinterpret_cast<Search *>(data);
            if (GetDlgCtrlID(child) == s.id)
                s.found = child;
            return s.found == nullptr;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The width of the window's icon of that kind, 0 when it has none.
int IconWidth(HWND window, WPARAM kind) {
    ICONINFO info{};
    auto *icon = reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, kind, 0));
    if (icon == nullptr || !GetIconInfo(icon, &info))
        return 0;
    BITMAP picture{};
    GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof picture, &picture);
    for (HBITMAP bitmap : {info.hbmColor, info.hbmMask})
        if (bitmap != nullptr)
            DeleteObject(bitmap);
    return picture.bmWidth;
}

// Moved to a monitor of another dpi, the window asks for the layout's size there, then takes the
// rectangle the system suggests whole, in one move, with its controls where the layout puts them.
TEST_F(WindowInProcess, ADpiChangeTakesTheSuggestedRectangleInOneMove) {
    HWND window = window_;
    int placements = 0;
    SetWindowSubclass(window, &CountPlacements, 1, reinterpret_cast<DWORD_PTR>(&placements));
    // As far as the window fits on the test's screen.
    for (const int dpi : {144, 120, 96}) {
        SIZE asked{0, 0};
        EXPECT_TRUE(SendMessageW(window, WM_GETDPISCALEDSIZE, static_cast<WPARAM>(dpi),
                                 reinterpret_cast<LPARAM>(&asked)))
            << dpi;
        const SIZE want = LayoutFrame(window, dpi);
        EXPECT_EQ(asked.cx, want.cx) << dpi;
        EXPECT_EQ(asked.cy, want.cy) << dpi;

        RECT suggested{40 + dpi, 30, 40 + dpi + want.cx, 30 + want.cy};
        placements = 0;
        SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                     reinterpret_cast<LPARAM>(&suggested));
        RECT now{};
        GetWindowRect(window, &now);
        EXPECT_TRUE(EqualRect(&now, &suggested))
            << dpi << ": " << now.left << "," << now.top << " " << now.right - now.left << "x"
            << now.bottom - now.top;
        EXPECT_EQ(placements, 1) << dpi;

        form::Rect button = form::InClientArea(form::Id::Button2);
        button.left += form::Band;
        button.top += form::Band;
        button = form::Scaled(button, dpi);
        RECT placed{};
        GetWindowRect(Control(window, form::Id::Button2), &placed);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT *>(&placed), 2);
        EXPECT_EQ(placed.left, button.left) << dpi;
        EXPECT_EQ(placed.top, button.top) << dpi;
        EXPECT_EQ(placed.right - placed.left, button.width) << dpi;

        // The title bar's and the taskbar's icons, at their sizes for the dpi.
        EXPECT_EQ(IconWidth(window, ICON_SMALL), GetSystemMetricsForDpi(SM_CXSMICON, dpi)) << dpi;
        EXPECT_EQ(IconWidth(window, ICON_BIG), GetSystemMetricsForDpi(SM_CXICON, dpi)) << dpi;
        EXPECT_EQ(IconWidth(GetWindow(window, GW_OWNER), ICON_SMALL),
                  GetSystemMetricsForDpi(SM_CXSMICON, dpi))
            << dpi;
    }
    RemoveWindowSubclass(window, &CountPlacements, 1);
}

struct Picture {
    long width = 0;
    long height = 0;
    std::vector<std::uint32_t> pixels;
};

// Takes the bitmap and gives back its pixels.
Picture PixelsOf(HBITMAP bitmap) {
    Picture picture;
    DIBSECTION dib{};
    if (bitmap == nullptr || GetObjectW(bitmap, sizeof dib, &dib) != sizeof dib) {
        if (bitmap != nullptr)
            DeleteObject(bitmap);
        return picture;
    }
    picture.width = dib.dsBm.bmWidth;
    picture.height = dib.dsBm.bmHeight;
    const auto *bits = static_cast<const std::uint32_t *>(dib.dsBm.bmBits);
    picture.pixels.assign(bits, bits + picture.width * picture.height);
    DeleteObject(bitmap);
    return picture;
}

// The button's thumbnail and Aero Peek show the window while it is minimised, when the window
// itself is hidden: its picture then is the one it had when shown, opaque, and scaled down to the
// size the taskbar asks for with its proportions kept.
TEST_F(WindowInProcess, ThePictureOfTheMinimisedWindowIsTheWindow) {
    HWND window = window_;
    RECT client{};
    GetClientRect(window, &client);
    const SIZE full{client.right, client.bottom};
    const Picture shown = PixelsOf(CaptureClientArea(window, full));
    ASSERT_EQ(shown.width, full.cx);
    ASSERT_EQ(shown.height, full.cy);

    SendMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    HandleQueuedMessages();
    ASSERT_FALSE(IsWindowVisible(window));
    const Picture hidden = PixelsOf(CaptureClientArea(window, full));
    ASSERT_EQ(hidden.pixels.size(), shown.pixels.size());
    // The focused button's focus mark may go with the focus.
    std::size_t differing = 0;
    for (std::size_t index = 0; index < hidden.pixels.size(); ++index)
        differing += hidden.pixels[index] != shown.pixels[index];
    EXPECT_LT(differing, hidden.pixels.size() / 100);
    // The cream, the logo's colours, the buttons, the captions' ink: no blank.
    EXPECT_GT(std::set<std::uint32_t>(hidden.pixels.begin(), hidden.pixels.end()).size(), 100u);
    EXPECT_TRUE(std::all_of(hidden.pixels.begin(), hidden.pixels.end(),
                            [](std::uint32_t pixel) { return pixel >> 24 == 0xFF; }));

    const Picture thumbnail = PixelsOf(CaptureClientArea(window, {200, 120}));
    EXPECT_EQ(thumbnail.width, 200);
    EXPECT_LE(thumbnail.height, 120);
    EXPECT_NEAR(static_cast<double>(thumbnail.height) / thumbnail.width,
                static_cast<double>(full.cy) / full.cx, 0.01);
    EXPECT_EQ(CaptureClientArea(window, {0, 0}), nullptr);
}

} // namespace
