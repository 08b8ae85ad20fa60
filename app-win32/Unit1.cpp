#include "Unit1.h"

#include "Controls.h"
#include "GroupBox.h"
#include "Identity.h"
#include "Info.h"
#include "LinkLabel.h"
#include "WideText.h"
#include "WindowClass.h"

#include <shellapi.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "resource.h"

namespace {

using form::Id;

// Runs from a burst's first report until a moment after it. SetTimer waits at least its own
// minimum, 10 ms, which is still far shorter than a listener can tell.
constexpr UINT_PTR BurstTimer = 1;

} // namespace

void ShellOpen(const std::wstring &Url, const std::wstring &Params) {
    ShellExecuteW(nullptr, L"open", Url.c_str(), Params.empty() ? nullptr : Params.c_str(), nullptr,
                  SW_SHOWNORMAL);
}

TForm1::TForm1(HINSTANCE instance, form::PlaybackCalls calls)
    : instance_(instance), state_(std::move(calls)), painting_(instance),
      reports_([this](int code, std::intptr_t value) { WndProc(code, value); }) {
    RegisterWindowClass(instance, ClassName,
                        &ObjectProcedure<TForm1, &TForm1::Form1, &TForm1::Handle>);
    RegisterLinkClass(instance);
    owner_.Create(instance, Wide(identity::ProductName));
    // Single fixed border, system menu and minimise only; centred on the primary monitor's work
    // area once its size for the screen's dpi is known. Its controls paint their own
    // backgrounds, so the window paints none under them.
    Form1 =
        CreateWindowExW(0, ClassName, Wide(identity::Form1Caption).c_str(),
                        WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN,
                        0, 0, 0, 0, owner_.Window(), nullptr, instance, this);
    owner_.Own(Form1);
    reports_.Attach(Form1);
    dpi_ = GetDpiForWindow(Form1);
    CreateControls();
    FitToScreen();
    CentreOnWorkArea(Form1, FrameSize(Form1, dpi_));
    created_ = state_.Create(this);
}

TForm1::~TForm1() {
    Close();
    owner_.Destroy();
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
    for (const form::Control &control : form::Controls)
        if (control.kind != form::Kind::Picture)
            Window(control.id) =
                CreateControl(instance_, control, control.id == Id::Label10 ? GroupBox2 : Form1);
    for (HWND box : {GroupBox1, GroupBox2})
        PaintGroupBoxAsFrame(box);
    HandleLinkClicks(LinkLabel1);
    focus_.Attach(Form1, Button1, Button2);

    // For screen readers: what each control is for, the link as a link, and the two lines as
    // regions whose new texts are read out as they come.
    for (const form::Control &control : form::Controls)
        if (control.kind != form::Kind::Picture)
            accessibility_.Describe(Window(control.id), Wide(form::Description(control.id)));
    accessibility_.MarkAsLink(LinkLabel1);
    accessibility_.MakeLiveRegion(Label4);
    accessibility_.MakeLiveRegion(Label10);

    tooltip_.Create(instance_, Form1, Label4);
}

void TForm1::FitToScreen() {
    fonts_.Fit(dpi_);
    for (const form::Control &control : form::Controls)
        if (control.kind != form::Kind::Picture)
            SendMessageW(Window(control.id), WM_SETFONT,
                         reinterpret_cast<WPARAM>(fonts_.Of(control.face)), FALSE);
    icons_.Fit(instance_, dpi_);
    for (HWND window : {Form1, owner_.Window()})
        icons_.SetOn(window);
    painting_.Fit(dpi_);
    painting_.PickColours();
    PlaceControls();
}

void TForm1::PlaceControls() {
    for (const form::Control &control : form::Controls) {
        if (control.kind == form::Kind::Picture)
            continue;
        const form::Rect at = PlaceOf(
            control, dpi_, control.id == Id::LinkLabel1 ? fonts_.Link() : fonts_.Of(control.face));
        SetWindowPos(Window(control.id), nullptr, at.left, at.top, at.width, at.height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    Repaint();
}

void TForm1::Repaint() {
    RedrawWindow(Form1, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    owner_.Invalidate();
}

void TForm1::Show(int showCommand) {
    owner_.Show();
    ShowWindow(Form1, showCommand);
    UpdateWindow(Form1);
    SetFocus(Button1);
    mediaAttached_ = media_.Attach(Form1, MAKEINTRESOURCEW(IDR_LOGO_PNG));
    state_.SetSystemControls(mediaAttached_);
}

bool TForm1::IsDialogMessage(MSG &msg) {
    return focus_.TakeDialogKey(msg);
}

LRESULT TForm1::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INFO_UPDATE:
        if (!reports_.Closing()) {
            DeferPaint();
            WndProc(static_cast<int>(wParam), static_cast<std::intptr_t>(lParam));
        }
        return 0;
    case WM_TIMER:
        if (wParam != BurstTimer)
            break;
        KillTimer(Form1, BurstTimer);
        if (paint_.BurstOver())
            PaintHeldLines();
        return 0;
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        const bool quality = id == ControlId(Id::Button1) || id == ControlId(Id::Button2);
        if (quality && HIWORD(wParam) == BN_CLICKED)
            Button1Click(reinterpret_cast<HWND>(lParam));
        else if (quality && HIWORD(wParam) == BN_SETFOCUS)
            Intent(reinterpret_cast<HWND>(lParam));
        else if (id == ControlId(Id::LinkLabel1) && HIWORD(wParam) == STN_CLICKED)
            LinkLabel1Click();
        // Enter presses the focused button.
        else if (id == IDOK && focus_.Focused() != nullptr)
            Button1Click(focus_.Focused());
        return 0;
    }
    case WM_ACTIVATE:
        Intent(focus_.Activate(wParam));
        return 0;
    case WM_SETCURSOR:
        Intent(focus_.Hover(reinterpret_cast<HWND>(wParam)));
        break;
    case WM_SETFOCUS:
        focus_.Restore();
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
        *reinterpret_cast<SIZE *>(lParam) = FrameSize(Form1, static_cast<UINT>(wParam));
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
        painting_.PickColours();
        Repaint();
        break;
    case WM_SETTINGCHANGE:
        // Among others, a high-contrast scheme turned on or off.
        if (painting_.PickColours())
            Repaint();
        break;
    case WM_DRAWITEM:
        DrawItem(*reinterpret_cast<const DRAWITEMSTRUCT *>(lParam));
        return TRUE;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
        // The group boxes' captions and the buttons' surroundings, on the window's background.
        auto dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, painting_.Colours().text);
        SetBkColor(dc, painting_.Colours().background);
        return reinterpret_cast<LRESULT>(painting_.Background());
    }
    case WM_ERASEBKGND:
        return TRUE;
    case WM_PRINTCLIENT:
        // For a picture of the window, and for the controls that draw what lies behind them.
        painting_.PaintBackground(Form1, reinterpret_cast<HDC>(wParam));
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(Form1, &paint);
        painting_.PaintBackground(Form1, dc);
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
    owner_.Minimise();
}

void TForm1::DrawItem(const DRAWITEMSTRUCT &item) {
    const bool link = item.hwndItem == LinkLabel1;
    const bool line = item.hwndItem == Label4 || item.hwndItem == Label10;
    const TWindowColours &colours = painting_.Colours();
    painting_.DrawOver(Form1, item,
                       link   ? fonts_.Link()
                       : line ? fonts_.Of(form::Face::Line)
                              : fonts_.Of(form::Face::Window),
                       link                      ? colours.link
                       : item.hwndItem == Label4 ? colours.status
                                                 : colours.text,
                       DT_LEFT | DT_TOP | DT_NOPREFIX |
                           (line ? DT_WORDBREAK | DT_EDITCONTROL : DT_SINGLELINE),
                       link ? Scaled(1) : 0);
}

void TForm1::Intent(HWND control) {
    if (focus_.IsButton(control))
        state_.Intent(QualityTag(control));
}

void TForm1::Button1Click(HWND Sender) {
    state_.Click(QualityTag(Sender));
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
    // Drawn whole, its background included, at a paint after the text has changed, not as it
    // changes: a report's sender never waits for the drawing.
    SendMessageW(label, WM_SETREDRAW, FALSE, 0);
    SetWindowTextW(label, text.c_str());
    SendMessageW(label, WM_SETREDRAW, TRUE, 0);
    if (!paint_.Hold())
        InvalidateRect(label, nullptr, FALSE);
    else if (std::find(heldLines_.begin(), heldLines_.end(), label) == heldLines_.end())
        heldLines_.push_back(label);
    TAccessibility::TextChanged(label);
    owner_.Invalidate();
}

void TForm1::DeferPaint() {
    if (paint_.Report())
        SetTimer(Form1, BurstTimer, static_cast<UINT>(form::PaintAfterReports::Moment.count()),
                 nullptr);
}

void TForm1::PaintHeldLines() {
    for (HWND line : std::exchange(heldLines_, {}))
        InvalidateRect(line, nullptr, FALSE);
}

void TForm1::send(int code, std::intptr_t value) {
    reports_.Send(code, value);
}

void TForm1::WndProc(int code, std::intptr_t value) {
    Show(state_.Report(code, value));
}

void TForm1::Show(const form::Shown &shown) {
    if (shown.status)
        SetLine(Label4, *shown.status);
    if (shown.title)
        SetLine(Label10, *shown.title);
    if (shown.tooltip)
        tooltip_.SetText(Wide(*shown.tooltip));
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
    // FormDestroy waits for the worker and the engine's callbacks, which may be sending to this
    // window right now; the engine bounds every wait in it.
    reports_.Close([this] { state_.Destroy(); });
}
