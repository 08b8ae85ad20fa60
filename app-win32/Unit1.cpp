#include "Unit1.h"

#include "Info.h"
#include "Setup.h"
#include "Worker.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <thread>

#include "resource.h"

namespace {

constexpr COLORREF Cream = RGB(255, 251, 240);
// The client area lies inside a band of this many pixels of the window's background.
constexpr int Band = 3;
constexpr int ClientWidth = 659;
constexpr int ClientHeight = 255;
constexpr int Button1Id = 101;
constexpr int Button2Id = 102;
// The link control's ideal size, missing from MinGW's headers.
constexpr UINT LinkGetIdealSize = WM_USER + 0x301;

std::wstring Widen(const char *text, UINT codePage, DWORD flags) {
    const int length = MultiByteToWideChar(codePage, flags, text, -1, nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(codePage, flags, text, -1, wide.data(), length);
    wide.resize(static_cast<std::size_t>(length - 1));
    return wide;
}

// Texts from the network are UTF-8 when they are valid UTF-8, otherwise Windows-1252.
std::wstring StationText(const char *text) {
    if (text == nullptr)
        return {};
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0) > 0)
        return Widen(text, CP_UTF8, MB_ERR_INVALID_CHARS);
    return Widen(text, 1252, 0);
}

HFONT PixelFont(const wchar_t *family, int pixels, bool bold) {
    return CreateFontW(-pixels, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, family);
}

TForm1 *FormOf(HWND hwnd) {
    return reinterpret_cast<TForm1 *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

} // namespace

void ShellOpen(const std::wstring &Url, const std::wstring &Params) {
    ShellExecuteW(nullptr, L"open", Url.c_str(), Params.empty() ? nullptr : Params.c_str(), nullptr,
                  SW_SHOWNORMAL);
}

TForm1::TForm1(HINSTANCE instance) : instance_(instance), thread_(GetCurrentThreadId()) {
    cream_ = CreateSolidBrush(Cream);
    defaultFont_ = PixelFont(L"MS Sans Serif", 11, false);
    lineFont_ = PixelFont(L"Tahoma", 13, true);
    logo_ = static_cast<HBITMAP>(
        LoadImageW(instance, MAKEINTRESOURCEW(IDB_LOGO), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &TForm1::WindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_ICON));
    windowClass.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_ICON),
                                                        IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                        GetSystemMetrics(SM_CYSMICON), 0));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = cream_;
    windowClass.lpszClassName = ClassName;
    RegisterClassExW(&windowClass);

    // Single fixed border, system menu and minimise only; centred on the primary monitor's work
    // area.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    RECT frame{0, 0, Band + ClientWidth + Band, Band + ClientHeight + Band};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    Form1 = CreateWindowExW(0, ClassName, L"Dizod Evod Erizud - 24 Jam Nonstop", style,
                            work.left + (work.right - work.left - width) / 2,
                            work.top + (work.bottom - work.top - height) / 2, width, height,
                            nullptr, nullptr, instance, this);
    CreateControls();
    created_ = playback::FormCreate(this);
}

TForm1::~TForm1() {
    Close();
    if (IsWindow(Form1))
        DestroyWindow(Form1);
    for (HGDIOBJ object : {static_cast<HGDIOBJ>(defaultFont_), static_cast<HGDIOBJ>(lineFont_),
                           static_cast<HGDIOBJ>(cream_), static_cast<HGDIOBJ>(logo_)})
        if (object != nullptr)
            DeleteObject(object);
}

HWND TForm1::Control(const wchar_t *kind, const wchar_t *text, DWORD style, HWND parent, int left,
                     int top, int width, int height, int id, HFONT font) {
    HWND control =
        CreateWindowExW(0, kind, text, WS_CHILD | WS_VISIBLE | style, left, top, width, height,
                        parent, reinterpret_cast<HMENU>(INT_PTR(id)), instance_, nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
}

void TForm1::CreateControls() {
    // Created in drawing order, a later one over an earlier one; Image1 is painted by the window
    // itself, under every control.
    const int x = Band;
    const int y = Band;
    Label1 = Control(WC_STATICW, L"Web site:", SS_LEFT | SS_NOPREFIX, Form1, x + 512, y + 231, 45,
                     13, 0, defaultFont_);
    {
        // Sized to its text.
        HDC dc = GetDC(Label1);
        HGDIOBJ old = SelectObject(dc, defaultFont_);
        RECT size{};
        DrawTextW(dc, L"Web site:", -1, &size, DT_CALCRECT | DT_NOPREFIX | DT_SINGLELINE);
        SelectObject(dc, old);
        ReleaseDC(Label1, dc);
        SetWindowPos(Label1, nullptr, 0, 0, size.right, size.bottom, SWP_NOMOVE | SWP_NOZORDER);
    }
    Label4 = Control(WC_STATICW, L"", SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, Form1, x + 298,
                     y + 30, 339, 39, 0, lineFont_);
    // The buttons are the window's children, laid over their group box: a group box passes no
    // clicks on.
    GroupBox1 = Control(WC_BUTTONW, L"Kualitas", BS_GROUPBOX, Form1, x + 8, y + 8, 265, 73, 0,
                        defaultFont_);
    Button1 = Control(WC_BUTTONW, L"96 kbps", BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, Form1,
                      x + 8 + 34, y + 8 + 19, 63, 25, Button1Id, defaultFont_);
    Button2 = Control(WC_BUTTONW, L"128 kbps", BS_PUSHBUTTON | WS_TABSTOP, Form1, x + 8 + 144,
                      y + 8 + 19, 57, 25, Button2Id, defaultFont_);
    SetWindowLongPtrW(Button1, GWLP_USERDATA, 0);
    SetWindowLongPtrW(Button2, GWLP_USERDATA, 1);
    GroupBox2 = Control(WC_BUTTONW, L"sangana i putar ", BS_GROUPBOX, Form1, x + 8, y + 87, 417,
                        105, 0, defaultFont_);
    // Its own child, so that the group box clips it at its right edge.
    Label10 = Control(WC_STATICW, L"", SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, GroupBox2, 3, 22,
                      488, 80, 0, lineFont_);
    SetWindowSubclass(GroupBox2, &TForm1::GroupBoxProc, 0, reinterpret_cast<DWORD_PTR>(this));
    const std::wstring link =
        L"<a href=\"" + Widen(DIZOD_WEB_PAGE, CP_UTF8, 0) + L"\">Dizod Evod Erizud</a>";
    LinkLabel1 =
        Control(WC_LINK, link.c_str(), 0, Form1, x + 561, y + 230, 90, 17, 0, defaultFont_);
    SIZE ideal{};
    // On one line, however wide.
    SendMessageW(LinkLabel1, LinkGetIdealSize, ClientWidth, reinterpret_cast<LPARAM>(&ideal));
    if (ideal.cx > 0)
        SetWindowPos(LinkLabel1, nullptr, 0, 0, ideal.cx, ideal.cy, SWP_NOMOVE | SWP_NOZORDER);
    SetWindowSubclass(LinkLabel1, &TForm1::LinkProc, 0, reinterpret_cast<DWORD_PTR>(this));
}

void TForm1::Show(int showCommand) {
    ShowWindow(Form1, showCommand);
    UpdateWindow(Form1);
    SetFocus(Button1);
}

bool TForm1::IsDialogMessage(MSG &msg) {
    return ::IsDialogMessageW(Form1, &msg) != FALSE;
}

LRESULT CALLBACK TForm1::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto *form =
            static_cast<TForm1 *>(reinterpret_cast<CREATESTRUCTW *>(lParam)->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
        form->Form1 = hwnd;
    }
    if (TForm1 *form = FormOf(hwnd))
        return form->Handle(msg, wParam, lParam);
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK TForm1::GroupBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                      DWORD_PTR form) {
    // Label10's colours are the window's.
    if (msg == WM_CTLCOLORSTATIC)
        return reinterpret_cast<TForm1 *>(form)->Handle(msg, wParam, lParam);
    return DefSubclassProc(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK TForm1::LinkProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                  DWORD_PTR form) {
    // Any left click inside the control, on the link or beside it, once the control has had the
    // release; the control itself opens nothing.
    const LRESULT result = DefSubclassProc(hwnd, msg, wParam, lParam);
    if (msg == WM_LBUTTONUP) {
        RECT area{};
        GetClientRect(hwnd, &area);
        const POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        if (PtInRect(&area, at))
            reinterpret_cast<TForm1 *>(form)->LinkLabel1Click();
    }
    return result;
}

LRESULT TForm1::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INFO_UPDATE:
        if (!closing_)
            WndProc(static_cast<int>(wParam), static_cast<std::intptr_t>(lParam));
        return 0;
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED &&
            (LOWORD(wParam) == Button1Id || LOWORD(wParam) == Button2Id))
            Button1Click(reinterpret_cast<HWND>(lParam));
        // Enter presses the focused button.
        else if (LOWORD(wParam) == IDOK && (GetFocus() == Button1 || GetFocus() == Button2))
            Button1Click(GetFocus());
        return 0;
    case WM_APPCOMMAND:
        switch (GET_APPCOMMAND_LPARAM(lParam)) {
        case APPCOMMAND_MEDIA_PLAY_PAUSE:
            active_ ? Stop() : Play();
            return TRUE;
        case APPCOMMAND_MEDIA_PLAY:
            Play();
            return TRUE;
        case APPCOMMAND_MEDIA_PAUSE:
        case APPCOMMAND_MEDIA_STOP:
            Stop();
            return TRUE;
        default:
            break;
        }
        break;
    case WM_HOTKEY:
        if (wParam == VK_MEDIA_PLAY_PAUSE)
            active_ ? Stop() : Play();
        else if (wParam == VK_MEDIA_STOP)
            Stop();
        return 0;
    case WM_CTLCOLORSTATIC: {
        // Labels are transparent, as with visual styles: their text lies on the window, the logo
        // or the group box behind them.
        auto dc = reinterpret_cast<HDC>(wParam);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        const auto control = reinterpret_cast<HWND>(lParam);
        if (control == Label4 || control == Label10 || control == Label1)
            return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
        return reinterpret_cast<LRESULT>(cream_);
    }
    case WM_PRINTCLIENT: {
        // What lies under a transparent label, which the label asks its parent to paint.
        auto dc = reinterpret_cast<HDC>(wParam);
        RECT area{};
        GetClientRect(Form1, &area);
        FillRect(dc, &area, cream_);
        PaintLogo(dc);
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(Form1, &paint);
        PaintLogo(dc);
        EndPaint(Form1, &paint);
        return 0;
    }
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        // The session may end the process as soon as this returns: nothing may be left running.
        if (wParam)
            Close();
        return 0;
    case WM_CLOSE:
        Close();
        DestroyWindow(Form1);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_NCDESTROY:
        SetWindowLongPtrW(Form1, GWLP_USERDATA, 0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(Form1, msg, wParam, lParam);
}

void TForm1::PaintLogo(HDC dc) {
    if (logo_ == nullptr)
        return;
    // Drawn at its natural size from its top-left corner, clipped to Image1's 161 x 125.
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, logo_);
    BitBlt(dc, Band + 500, Band + 8, 161, 125, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteDC(memory);
}

void TForm1::Button1Click(HWND Sender) {
    Connect(static_cast<int>(GetWindowLongPtrW(Sender, GWLP_USERDATA)));
}

void TForm1::Connect(int tag) {
    lastTag_ = tag;
    stopped_ = false;
    active_ = true;
    playback::StartWorker(playback::urls[tag]);
}

void TForm1::Play() {
    Connect(lastTag_);
}

void TForm1::Stop() {
    playback::StopStream();
    stopped_ = true;
    active_ = false;
    SetLine(Label4, L"not playing");
    SetLine(Label10, L"");
}

void TForm1::LinkLabel1Click() {
    ShellOpen(Widen(DIZOD_WEB_PAGE, CP_UTF8, 0), L"");
}

void TForm1::SetLine(HWND label, const std::wstring &text) {
    SetWindowTextW(label, text.c_str());
    // A transparent label leaves its old text behind unless what lies under it is painted anew.
    HWND parent = GetParent(label);
    RECT area{};
    GetWindowRect(label, &area);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT *>(&area), 2);
    RedrawWindow(parent, &area, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void TForm1::send(int code, std::intptr_t value) {
    if (GetCurrentThreadId() == thread_) {
        if (!closing_)
            WndProc(code, value);
        return;
    }
    // A window that has begun to close answers at once without effect, as does one that is gone.
    if (closing_)
        return;
    SendMessageW(Form1, WM_INFO_UPDATE, static_cast<WPARAM>(code), static_cast<LPARAM>(value));
}

void TForm1::WndProc(int code, std::intptr_t value) {
    if (stopped_)
        return;
    const auto text = [value] { return StationText(reinterpret_cast<const char *>(value)); };
    switch (code) {
    case INFO_CONNECTING:
        SetLine(Label4, L"sangana konek ...");
        break;
    case INFO_FAILED:
        active_ = false;
        SetLine(Label4, L"not playing");
        messageBox(true, playback::ErrorText("Can't play the stream", static_cast<int>(value)),
                   playback::MessageIcon::None);
        break;
    case INFO_BUFFERING: {
        wchar_t line[64];
        std::swprintf(line, 64, L"buffering ... %d%%", static_cast<int>(value));
        SetLine(Label4, line);
        break;
    }
    case INFO_STATION_NAME:
        SetLine(Label4, text());
        break;
    case INFO_TITLE:
        SetLine(Label10, text());
        break;
    default:
        break;
    }
}

void TForm1::messageBox(bool owned, const std::string &text, playback::MessageIcon icon) {
    // No title of its own: the system's default shows.
    MessageBoxW(owned ? Form1 : nullptr, Widen(text.c_str(), CP_ACP, 0).c_str(), nullptr,
                MB_OK | (icon == playback::MessageIcon::Error ? MB_ICONERROR : 0));
}

void TForm1::Close() {
    if (closed_)
        return;
    closed_ = true;
    closing_ = true;
    // FormDestroy waits for the worker and the engine's callbacks, which may be sending to this
    // window right now: it runs beside the window's thread, which keeps answering what is sent to
    // it (at once, without effect) until FormDestroy is done. The engine bounds every wait in it.
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread destroy([done] {
        playback::FormDestroy();
        SetEvent(done);
    });
    while (MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_SENDMESSAGE) ==
           WAIT_OBJECT_0 + 1) {
        MSG msg;
        // Answers the messages sent from other threads, and takes nothing from the queue.
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    destroy.join();
    CloseHandle(done);
}
