#include "Unit1.h"

#include "Identity.h"
#include "Info.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

#include "resource.h"

namespace {

using form::Id;

// A control's dialog ID: its row in the layout's table, so that tools outside can tell which it is.
constexpr int FirstControlId = 100;

int ControlId(Id id) {
    const auto row = std::find_if(form::Controls.begin(), form::Controls.end(),
                                  [id](const form::Control &control) { return control.id == id; });
    return FirstControlId + static_cast<int>(row - form::Controls.begin());
}

std::wstring Wide(std::string_view utf8) {
    const int size = static_cast<int>(utf8.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
    return wide;
}

HFONT PixelFont(const wchar_t *family, int pixels, bool bold, bool underline) {
    return CreateFontW(-pixels, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, underline, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, family);
}

// Whether the system has the face itself rather than a stand-in (Wine has no "MS Sans Serif" it
// can draw, and would put a wider face in its place).
bool HasFace(const wchar_t *family) {
    HFONT font = PixelFont(family, form::WindowFacePixels, false, false);
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, face);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    DeleteObject(font);
    return lstrcmpiW(face, family) == 0;
}

std::wstring TextOf(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

SIZE TextSize(HFONT font, const std::wstring &text) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    RECT size{};
    DrawTextW(dc, text.c_str(), -1, &size, DT_CALCRECT | DT_NOPREFIX | DT_SINGLELINE);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return {size.right, size.bottom};
}

// The icon's own picture at the size, or one drawn down from a larger one, never one stretched up
// from a smaller one. LoadIconWithScaleDown is the version 6 common controls' (which the manifest
// asks for), missing from MinGW-w64's import library: it is looked up in the loaded module.
HICON IconAt(HINSTANCE instance, int width, int height) {
    using Function = HRESULT WINAPI(HINSTANCE, PCWSTR, int, int, HICON *);
    static auto *const load = reinterpret_cast<Function *>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"comctl32.dll"), "LoadIconWithScaleDown")));
    HICON icon = nullptr;
    if (load != nullptr &&
        SUCCEEDED(load(instance, MAKEINTRESOURCEW(IDI_ICON), width, height, &icon)))
        return icon;
    return static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(IDI_ICON), IMAGE_ICON, width, height, 0));
}

template <typename Object> void Delete(Object &object) {
    if (object != nullptr)
        DeleteObject(object);
    object = nullptr;
}

// A control's rectangle in the window's client area, at 96 dpi: its place in the layout's client
// area, inside the band.
form::Rect InWindow(Id id) {
    form::Rect rect = form::InClientArea(id);
    rect.left += form::Band;
    rect.top += form::Band;
    return rect;
}

TForm1 *FormOf(HWND hwnd) {
    return reinterpret_cast<TForm1 *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

} // namespace

void ShellOpen(const std::wstring &Url, const std::wstring &Params) {
    ShellExecuteW(nullptr, L"open", Url.c_str(), Params.empty() ? nullptr : Params.c_str(), nullptr,
                  SW_SHOWNORMAL);
}

TForm1::TForm1(HINSTANCE instance, form::PlaybackCalls calls)
    : instance_(instance), state_(std::move(calls)), thread_(GetCurrentThreadId()) {
    logo_ = static_cast<HBITMAP>(
        LoadImageW(instance, MAKEINTRESOURCEW(IDB_LOGO), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    logo2x_ = static_cast<HBITMAP>(LoadImageW(instance, MAKEINTRESOURCEW(IDB_LOGO_2X), IMAGE_BITMAP,
                                              0, 0, LR_CREATEDIBSECTION));

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_ICON));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpfnWndProc = &TForm1::Procedure<&TForm1::Application, &TForm1::HandleApplication>;
    windowClass.lpszClassName = ApplicationClassName;
    RegisterClassExW(&windowClass);
    // No background brush: the window paints its own, in WM_PAINT.
    windowClass.lpfnWndProc = &TForm1::Procedure<&TForm1::Form1, &TForm1::Handle>;
    windowClass.lpszClassName = ClassName;
    RegisterClassExW(&windowClass);
    // The link: a static control drawn by the window in the link's colour, under a class name of
    // its own by which tools outside tell it from the texts.
    WNDCLASSEXW link{};
    link.cbSize = sizeof link;
    GetClassInfoExW(nullptr, WC_STATICW, &link);
    link.hInstance = instance;
    link.lpszClassName = LinkClassName;
    RegisterClassExW(&link);

    // Shown, but of no size: its only part on the desktop is its taskbar button, which reads the
    // product's name while the main window it owns has none of its own.
    Application = CreateWindowExW(0, ApplicationClassName, Wide(identity::ProductName).c_str(),
                                  WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, 0, 0,
                                  nullptr, nullptr, instance, this);
    // Single fixed border, system menu and minimise only; centred on the primary monitor's work
    // area once its size for the screen's dpi is known. Its controls paint their own
    // backgrounds, so the window paints none under them.
    Form1 =
        CreateWindowExW(0, ClassName, Wide(identity::Form1Caption).c_str(),
                        WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN,
                        0, 0, 0, 0, Application, nullptr, instance, this);
    preview_.Attach(Application, Form1);
    dpi_ = GetDpiForWindow(Form1);
    CreateControls();
    FitToScreen();
    const SIZE frame = FrameSize(dpi_);
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    SetWindowPos(Form1, nullptr, work.left + (work.right - work.left - frame.cx) / 2,
                 work.top + (work.bottom - work.top - frame.cy) / 2, frame.cx, frame.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    created_ = state_.Create(this);
}

TForm1::~TForm1() {
    Close();
    if (IsWindow(Application))
        DestroyWindow(Application);
    for (HFONT *font : {&windowFont_, &lineFont_, &linkFont_})
        Delete(*font);
    Delete(background_);
    Delete(logo_);
    Delete(logo2x_);
    Delete(screenLogo_);
    for (HICON icon : {icon_, smallIcon_})
        if (icon != nullptr)
            DestroyIcon(icon);
}

HWND &TForm1::Window(Id id) {
    switch (id) {
    case Id::Label1:
        return Label1;
    case Id::Label4:
        return Label4;
    case Id::GroupBox1:
        return GroupBox1;
    case Id::Button1:
        return Button1;
    case Id::Button2:
        return Button2;
    case Id::GroupBox2:
        return GroupBox2;
    case Id::Label10:
        return Label10;
    case Id::LinkLabel1:
        return LinkLabel1;
    default:
        return Form1;
    }
}

void TForm1::CreateControls() {
    // Created in drawing order; Image1 is painted by the window itself, under every control. The
    // buttons are the window's children, laid over their group box, which passes no clicks on;
    // the title line is its group box's, which cuts it.
    for (const form::Control &control : form::Controls) {
        DWORD style = WS_CHILD | WS_VISIBLE;
        const wchar_t *kind = WC_STATICW;
        switch (control.kind) {
        case form::Kind::Picture:
            continue;
        case form::Kind::Label:
        case form::Kind::Line:
            style |= SS_OWNERDRAW | SS_NOTIFY;
            break;
        case form::Kind::Link:
            kind = LinkClassName;
            style |= SS_OWNERDRAW | SS_NOTIFY;
            break;
        case form::Kind::GroupBox:
            kind = WC_BUTTONW;
            // What lies inside (the title line) paints itself.
            style |= BS_GROUPBOX | WS_CLIPCHILDREN;
            break;
        case form::Kind::Button:
            kind = WC_BUTTONW;
            // BS_NOTIFY: the parent hears when a button takes the focus.
            style |=
                BS_PUSHBUTTON | BS_NOTIFY | WS_TABSTOP | (control.id == Id::Button1 ? WS_GROUP : 0);
            break;
        }
        HWND parent = control.id == Id::Label10 ? GroupBox2 : Form1;
        HWND &window = Window(control.id);
        window = CreateWindowExW(0, kind, Wide(control.text).c_str(), style, 0, 0, 0, 0, parent,
                                 reinterpret_cast<HMENU>(INT_PTR(ControlId(control.id))), instance_,
                                 nullptr);
        if (control.kind == form::Kind::Button)
            SetWindowLongPtrW(window, GWLP_USERDATA, control.tag);
    }
    for (HWND box : {GroupBox1, GroupBox2})
        SetWindowSubclass(box, &TForm1::GroupBoxProc, 0, reinterpret_cast<DWORD_PTR>(this));
    SetWindowSubclass(LinkLabel1, &TForm1::LinkProc, 0, reinterpret_cast<DWORD_PTR>(this));

    // For screen readers: what each control is for, the link as a link, and the two lines as
    // regions whose new texts are read out as they come.
    for (const form::Control &control : form::Controls)
        if (control.kind != form::Kind::Picture)
            accessibility_.Describe(Window(control.id), Wide(form::Description(control.id)));
    accessibility_.MarkAsLink(LinkLabel1);
    accessibility_.MakeLiveRegion(Label4);
    accessibility_.MakeLiveRegion(Label10);

    // The bitrate, over the status line.
    tooltip_ =
        CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                        WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, Form1, nullptr, instance_, nullptr);
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = Form1;
    tool.uId = reinterpret_cast<UINT_PTR>(Label4);
    tool.lpszText = const_cast<wchar_t *>(L"");
    SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void TForm1::FitToScreen() {
    for (HFONT *font : {&windowFont_, &lineFont_, &linkFont_})
        Delete(*font);
    // "MS Sans Serif" is a bitmap face: on a scaled screen, or where it is missing, Tahoma, the
    // scalable face that took its place in Windows' own dialogs, stands in for it.
    const bool unscaled = dpi_ == USER_DEFAULT_SCREEN_DPI;
    const wchar_t *face = unscaled && HasFace(L"MS Sans Serif") ? L"MS Sans Serif" : L"Tahoma";
    windowFont_ = PixelFont(face, Scaled(form::WindowFacePixels), false, false);
    linkFont_ = PixelFont(face, Scaled(form::WindowFacePixels), false, true);
    lineFont_ = PixelFont(L"Tahoma", Scaled(form::LineFacePixels), true, false);
    for (const form::Control &control : form::Controls)
        if (control.kind != form::Kind::Picture)
            SendMessageW(Window(control.id), WM_SETFONT,
                         reinterpret_cast<WPARAM>(control.face == form::Face::Line ? lineFont_
                                                                                   : windowFont_),
                         FALSE);

    for (HICON icon : {icon_, smallIcon_})
        if (icon != nullptr)
            DestroyIcon(icon);
    const auto icon = [&](int width, int height) {
        return IconAt(instance_, GetSystemMetricsForDpi(width, dpi_),
                      GetSystemMetricsForDpi(height, dpi_));
    };
    icon_ = icon(SM_CXICON, SM_CYICON);
    smallIcon_ = icon(SM_CXSMICON, SM_CYSMICON);
    for (HWND window : {Form1, Application}) {
        SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
        SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
    }
    ScaleLogo();
    PickColours();
    PlaceControls();
}

SIZE TForm1::FrameSize(UINT dpi) const {
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(Form1, GWL_STYLE));
    const int scale = static_cast<int>(dpi);
    RECT frame{0, 0, form::Scaled(form::Band + form::ClientWidth + form::Band, scale),
               form::Scaled(form::Band + form::ClientHeight + form::Band, scale)};
    AdjustWindowRectExForDpi(&frame, style, FALSE, 0, dpi);
    return {frame.right - frame.left, frame.bottom - frame.top};
}

void TForm1::PlaceControls() {
    for (const form::Control &control : form::Controls) {
        if (control.kind == form::Kind::Picture)
            continue;
        form::Rect rect = InWindow(control.id);
        if (control.id == Id::Label10)
            rect.width = form::TitleWrapWidth();
        form::Rect at = form::Scaled(rect, static_cast<int>(dpi_));
        if (control.id == Id::Label10) {
            const form::Rect box = form::Scaled(InWindow(Id::GroupBox2), static_cast<int>(dpi_));
            at.left -= box.left;
            at.top -= box.top;
        }
        // Sized to their texts, the link with the room its underline and focus need.
        if (control.id == Id::Label1 || control.id == Id::LinkLabel1) {
            const SIZE size =
                TextSize(control.id == Id::Label1 ? windowFont_ : linkFont_, Wide(control.text));
            const int room = control.id == Id::LinkLabel1 ? Scaled(3) : 0;
            at.width = size.cx + room;
            at.height = size.cy + room;
        }
        SetWindowPos(Window(control.id), nullptr, at.left, at.top, at.width, at.height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    Repaint();
}

bool TForm1::PickColours() {
    const TWindowColours colours = DesktopColours(logo_);
    if (background_ != nullptr && colours == colours_)
        return false;
    colours_ = colours;
    Delete(background_);
    background_ = CreateSolidBrush(colours_.background);
    return true;
}

void TForm1::Repaint() {
    RedrawWindow(Form1, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    preview_.Invalidate();
}

void TForm1::Show(int showCommand) {
    ShowWindow(Application, SW_SHOWNOACTIVATE);
    ShowWindow(Form1, showCommand);
    UpdateWindow(Form1);
    SetFocus(Button1);
    mediaAttached_ = media_.Attach(Form1, MAKEINTRESOURCEW(IDR_LOGO_PNG));
    state_.SetSystemControls(mediaAttached_);
}

bool TForm1::IsDialogMessage(MSG &msg) {
    return ::IsDialogMessageW(Form1, &msg) != FALSE;
}

template <HWND TForm1::*Window, LRESULT (TForm1::*Handler)(UINT, WPARAM, LPARAM)>
LRESULT CALLBACK TForm1::Procedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto *form =
            static_cast<TForm1 *>(reinterpret_cast<CREATESTRUCTW *>(lParam)->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
        form->*Window = hwnd;
    }
    if (TForm1 *form = FormOf(hwnd))
        return (form->*Handler)(msg, wParam, lParam);
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK TForm1::GroupBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                      DWORD_PTR form) {
    auto *self = reinterpret_cast<TForm1 *>(form);
    // The title line is drawn by the window.
    if (msg == WM_DRAWITEM || msg == WM_CTLCOLORSTATIC)
        return self->Handle(msg, wParam, lParam);
    // A group box paints its frame and caption only: what lies inside is the window's background,
    // which the window itself does not paint under its children.
    if (msg == WM_ERASEBKGND) {
        RECT inside{};
        GetClientRect(hwnd, &inside);
        FillRect(reinterpret_cast<HDC>(wParam), &inside, self->background_);
        return TRUE;
    }
    return DefSubclassProc(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK TForm1::LinkProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                  DWORD_PTR form) {
    switch (msg) {
    case WM_SETCURSOR:
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
    case WM_LBUTTONDOWN:
        SetCapture(hwnd);
        return 0;
    case WM_LBUTTONUP: {
        // Any left click inside the control, on the link or beside it.
        if (GetCapture() != hwnd)
            return 0;
        ReleaseCapture();
        RECT area{};
        GetClientRect(hwnd, &area);
        const POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        if (PtInRect(&area, at))
            reinterpret_cast<TForm1 *>(form)->LinkLabel1Click();
        return 0;
    }
    default:
        return DefSubclassProc(hwnd, msg, wParam, lParam);
    }
}

LRESULT TForm1::HandleApplication(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (preview_.Answer(msg, lParam))
        return 0;
    switch (msg) {
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_RESTORE) {
            Restore();
            return 0;
        }
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            PostMessageW(Form1, WM_CLOSE, 0, 0);
            return 0;
        }
        break;
    case WM_ACTIVATE:
        // The taskbar button activates the owner: the main window takes it over.
        if (LOWORD(wParam) != WA_INACTIVE && !IsIconic(Application) && IsWindowEnabled(Form1))
            SetActiveWindow(Form1);
        return 0;
    case WM_NCDESTROY:
        SetWindowLongPtrW(Application, GWLP_USERDATA, 0);
        break;
    default:
        break;
    }
    return DefWindowProcW(Application, msg, wParam, lParam);
}

LRESULT TForm1::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INFO_UPDATE:
        if (!closing_)
            WndProc(static_cast<int>(wParam), static_cast<std::intptr_t>(lParam));
        return 0;
    case WM_COMMAND: {
        const bool quality =
            LOWORD(wParam) == ControlId(Id::Button1) || LOWORD(wParam) == ControlId(Id::Button2);
        if (quality && HIWORD(wParam) == BN_CLICKED)
            Button1Click(reinterpret_cast<HWND>(lParam));
        else if (quality && HIWORD(wParam) == BN_SETFOCUS)
            Intent(reinterpret_cast<HWND>(lParam));
        // Enter presses the focused button.
        else if (LOWORD(wParam) == IDOK && (GetFocus() == Button1 || GetFocus() == Button2))
            Button1Click(GetFocus());
        return 0;
    }
    case WM_ACTIVATE:
        // The focus comes back to the button that had it, as in a dialog.
        if (LOWORD(wParam) == WA_INACTIVE) {
            HWND focus = GetFocus();
            if (focus == Button1 || focus == Button2)
                focus_ = focus;
        } else {
            SetFocus(focus_ != nullptr ? focus_ : Button1);
            if (HIWORD(wParam) == 0)
                Intent(GetFocus());
        }
        return 0;
    case WM_SETCURSOR:
        // Sent for every move of the pointer; the intent is the pointer coming over a button.
        if (std::exchange(hovered_, reinterpret_cast<HWND>(wParam)) != hovered_)
            Intent(hovered_);
        break;
    case WM_SETFOCUS:
        SetFocus(focus_ != nullptr ? focus_ : Button1);
        return 0;
    case WM_APPCOMMAND: {
        // Not handled here, it goes on to the system, which hands it to its media controls.
        const std::optional<form::MediaVerb> verb = MediaKey(lParam);
        if (verb && Media(*verb, form::MediaSource::WindowKey))
            return TRUE;
        break;
    }
    case WM_MEDIA_BUTTON:
        Media(static_cast<form::MediaVerb>(wParam), form::MediaSource::SystemControls);
        return 0;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_MINIMIZE) {
            Minimise();
            return 0;
        }
        break;
    case WM_GETDPISCALEDSIZE:
        // The size the window takes at the new dpi, which the system then suggests in
        // WM_DPICHANGED: the layout's, not the old size scaled.
        *reinterpret_cast<SIZE *>(lParam) = FrameSize(static_cast<UINT>(wParam));
        return TRUE;
    case WM_DPICHANGED: {
        dpi_ = HIWORD(wParam);
        FitToScreen();
        // The whole suggested rectangle, in one move: the window stays under the pointer that
        // dragged it to the other monitor.
        const auto *suggested = reinterpret_cast<const RECT *>(lParam);
        SetWindowPos(Form1, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SYSCOLORCHANGE:
        // The common controls hear of it from their window.
        EnumChildWindows(
            Form1,
            [](HWND child, LPARAM) {
                SendMessageW(child, WM_SYSCOLORCHANGE, 0, 0);
                return TRUE;
            },
            0);
        [[fallthrough]];
    case WM_THEMECHANGED:
        PickColours();
        Repaint();
        break;
    case WM_SETTINGCHANGE:
        // Among others, a high-contrast scheme turned on or off.
        if (PickColours())
            Repaint();
        break;
    case WM_DRAWITEM:
        DrawText(*reinterpret_cast<const DRAWITEMSTRUCT *>(lParam));
        return TRUE;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
        // The group boxes' captions and the buttons' surroundings, on the window's background.
        auto dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, colours_.text);
        SetBkColor(dc, colours_.background);
        return reinterpret_cast<LRESULT>(background_);
    }
    case WM_ERASEBKGND:
        return TRUE;
    case WM_PRINTCLIENT:
        // For a picture of the window, and for the controls that draw what lies behind them.
        PaintBackground(reinterpret_cast<HDC>(wParam));
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(Form1, &paint);
        PaintBackground(dc);
        EndPaint(Form1, &paint);
        return 0;
    }
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        // The session may end the process as soon as this returns: nothing may be left running,
        // and the program ends whatever box is up.
        if (wParam) {
            Close();
            DestroyWindow(Form1);
        }
        return 0;
    case WM_CLOSE:
        Close();
        DestroyWindow(Form1);
        return 0;
    case WM_DESTROY:
        accessibility_.Clear();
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

void TForm1::Minimise() {
    state_.Minimised();
    // The taskbar button is the owner's: it is minimised in the main window's place.
    ShowWindow(Form1, SW_HIDE);
    ShowWindow(Application, SW_MINIMIZE);
}

void TForm1::Restore() {
    ShowWindow(Application, SW_RESTORE);
    ShowWindow(Form1, SW_SHOW);
    SetForegroundWindow(Form1);
}

void TForm1::PaintBackground(HDC dc) {
    RECT area{};
    GetClientRect(Form1, &area);
    FillRect(dc, &area, background_);
    // Image1: the logo at its natural size from its top-left corner, clipped to the control; none
    // under a high-contrast scheme, where nothing may lie behind a text.
    HBITMAP logo = screenLogo_ != nullptr ? screenLogo_ : logo_;
    if (logo == nullptr || colours_.highContrast)
        return;
    const form::Rect image = form::Scaled(InWindow(Id::Image1), static_cast<int>(dpi_));
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, logo);
    BitBlt(dc, image.left, image.top, image.width, image.height, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteDC(memory);
}

void TForm1::ScaleLogo() {
    Delete(screenLogo_);
    if (dpi_ == USER_DEFAULT_SCREEN_DPI || logo2x_ == nullptr)
        return;
    // Once for the screen's dpi, from the picture drawn at twice its size: every text drawn over
    // the logo then copies it as it is.
    HDC screen = GetDC(nullptr);
    HDC source = CreateCompatibleDC(screen);
    HDC target = CreateCompatibleDC(screen);
    const int width = Scaled(form::LogoWidth);
    const int height = Scaled(form::LogoHeight);
    screenLogo_ = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ oldSource = SelectObject(source, logo2x_);
    HGDIOBJ oldTarget = SelectObject(target, screenLogo_);
    SetStretchBltMode(target, HALFTONE);
    SetBrushOrgEx(target, 0, 0, nullptr);
    StretchBlt(target, 0, 0, width, height, source, 0, 0, 2 * form::LogoWidth, 2 * form::LogoHeight,
               SRCCOPY);
    SelectObject(target, oldTarget);
    SelectObject(source, oldSource);
    DeleteDC(target);
    DeleteDC(source);
    ReleaseDC(nullptr, screen);
}

void TForm1::DrawText(const DRAWITEMSTRUCT &item) {
    const int width = item.rcItem.right - item.rcItem.left;
    const int height = item.rcItem.bottom - item.rcItem.top;
    // Composed off screen, then put on it at once: no flicker, and nothing of an older text.
    HDC memory = CreateCompatibleDC(item.hDC);
    HBITMAP bitmap = CreateCompatibleBitmap(item.hDC, width, height);
    HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
    POINT at{0, 0};
    MapWindowPoints(item.hwndItem, Form1, &at, 1);
    SetViewportOrgEx(memory, -at.x, -at.y, nullptr);
    PaintBackground(memory);
    SetViewportOrgEx(memory, 0, 0, nullptr);

    const bool link = item.hwndItem == LinkLabel1;
    const bool line = item.hwndItem == Label4 || item.hwndItem == Label10;
    HGDIOBJ oldFont = SelectObject(memory, link ? linkFont_ : line ? lineFont_ : windowFont_);
    SetBkMode(memory, TRANSPARENT);
    SetTextColor(memory, link                      ? colours_.link
                         : item.hwndItem == Label4 ? colours_.status
                                                   : colours_.text);
    RECT box{0, 0, width, height};
    if (link)
        box.left = box.top = Scaled(1);
    const std::wstring text = TextOf(item.hwndItem);
    ::DrawTextW(memory, text.c_str(), -1, &box,
                DT_LEFT | DT_TOP | DT_NOPREFIX |
                    (line ? DT_WORDBREAK | DT_EDITCONTROL : DT_SINGLELINE));
    BitBlt(item.hDC, item.rcItem.left, item.rcItem.top, width, height, memory, 0, 0, SRCCOPY);
    SelectObject(memory, oldFont);
    SelectObject(memory, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(memory);
}

void TForm1::Intent(HWND control) {
    if (control == Button1 || control == Button2)
        state_.Intent(static_cast<int>(GetWindowLongPtrW(control, GWLP_USERDATA)));
}

void TForm1::Button1Click(HWND Sender) {
    state_.Click(static_cast<int>(GetWindowLongPtrW(Sender, GWLP_USERDATA)));
    ShowMedia(false);
}

bool TForm1::Media(form::MediaVerb verb, form::MediaSource source) {
    const std::optional<form::Shown> shown = state_.Media(verb, source);
    if (shown)
        Show(*shown);
    return shown.has_value();
}

void TForm1::ShowMedia(bool nowPlayingChanged) {
    const form::PlaybackStatus status = state_.Status();
    if (!mediaAttached_ || (status == mediaStatus_ && !nowPlayingChanged))
        return;
    mediaStatus_ = status;
    media_.Show(status, Wide(state_.StationName()), Wide(state_.Title()));
}

void TForm1::LinkLabel1Click() {
    ShellOpen(Wide(identity::StationWebPage), L"");
}

void TForm1::SetLine(HWND label, const std::string &utf8) {
    const std::wstring text = Wide(utf8);
    // A repeated text (the same buffering figure again) is neither drawn nor read out again.
    if (text == TextOf(label))
        return;
    // Drawn whole, its background included, at the window's next paint, not as the text changes:
    // a burst of reports is drawn once after it, and a report's sender never waits for the
    // drawing (2-3 ms a report under Wine, before the worker can start the sound).
    SendMessageW(label, WM_SETREDRAW, FALSE, 0);
    SetWindowTextW(label, text.c_str());
    SendMessageW(label, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(label, nullptr, FALSE);
    TAccessibility::TextChanged(label);
    preview_.Invalidate();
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
    Show(state_.Report(code, value));
}

void TForm1::Show(const form::Shown &shown) {
    if (shown.status)
        SetLine(Label4, *shown.status);
    if (shown.title)
        SetLine(Label10, *shown.title);
    if (shown.tooltip) {
        std::wstring tip = Wide(*shown.tooltip);
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.hwnd = Form1;
        tool.uId = reinterpret_cast<UINT_PTR>(Label4);
        tool.lpszText = tip.data();
        SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    ShowMedia(shown.nowPlayingChanged);
    if (shown.failureBox) {
        // The report carries nothing that must outlive it: its sender goes on now rather than
        // wait out the box, so that a close or the session's end while the box is up never
        // waits for a sender that waits for the window.
        if (InSendMessage())
            ReplyMessage(0);
        messageBox(true, *shown.failureBox, playback::MessageIcon::None);
    }
}

void TForm1::messageBox(bool owned, const std::string &text, playback::MessageIcon icon) {
    // No title of its own: the system's default shows.
    MessageBoxW(owned ? Form1 : nullptr, Wide(text).c_str(), nullptr,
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
