// What the window's desktop tests ask of the running player under Wine, through the window
// system as any other program would: the texts of the window's controls (and their places), each
// control's place against the layout table, the text of an open message box, a close, the media
// keys and the session's end; the icon's sizes among a program's resources, and what screen
// readers hear announced.
#include "Layout.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Utf8(const std::wstring &text) {
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, utf8.data(), length, nullptr, nullptr);
    utf8.resize(utf8.size() - 1);
    return utf8;
}

std::wstring TextOf(HWND window) {
    wchar_t text[1024] = {};
    GetWindowTextW(window, text, 1024);
    return text;
}

// Its class and text, and with `where` its place on the screen as WIDTHxHEIGHT+LEFT+TOP.
BOOL CALLBACK PrintChild(HWND child, LPARAM where) {
    wchar_t kind[64] = {};
    GetClassNameW(child, kind, 64);
    std::printf("%s|%s", Utf8(kind).c_str(), Utf8(TextOf(child)).c_str());
    RECT area{};
    if (where && GetWindowRect(child, &area))
        std::printf("|%ldx%ld+%ld+%ld", area.right - area.left, area.bottom - area.top, area.left,
                    area.top);
    std::printf("\n");
    return TRUE;
}

std::string Place(const RECT &rect) {
    return std::to_string(rect.right - rect.left) + "x" + std::to_string(rect.bottom - rect.top) +
           "+" + std::to_string(rect.left) + "+" + std::to_string(rect.top);
}

RECT ToRect(const form::Rect &rect) {
    return {rect.left, rect.top, rect.right(), rect.bottom()};
}

// Where the table puts the control in the window's client area at `dpi`, band included.
RECT TablePlace(form::Id id, int dpi) {
    form::Rect rect = form::InClientArea(id);
    // The title line may reach past its group box; what shows of it is as wide as its text wraps.
    if (id == form::Id::Label10)
        rect.width = form::TitleWrapWidth();
    rect = form::Scaled(rect, dpi);
    const int band = form::Scaled(form::Band, dpi);
    return {rect.left + band, rect.top + band, rect.right() + band, rect.bottom() + band};
}

// The child's rectangle in the form's client area, cut by every window it lies in.
RECT VisiblePlace(HWND form, HWND child) {
    RECT visible{};
    GetWindowRect(child, &visible);
    for (HWND parent = GetParent(child); parent != nullptr && parent != form;
         parent = GetParent(parent)) {
        RECT inside{};
        GetClientRect(parent, &inside);
        MapWindowPoints(parent, nullptr, reinterpret_cast<POINT *>(&inside), 2);
        IntersectRect(&visible, &visible, &inside);
    }
    MapWindowPoints(nullptr, form, reinterpret_cast<POINT *>(&visible), 2);
    return visible;
}

bool Near(long got, long want) {
    return std::labs(got - want) <= 1;
}

struct Layout {
    HWND form;
    int dpi;
    bool seen[form::Controls.size()] = {};
    bool ok = true;
};

BOOL CALLBACK CheckChild(HWND child, LPARAM data) {
    auto &layout = *reinterpret_cast<Layout *>(data);
    const int index = GetDlgCtrlID(child) - 100;
    if (index < 0 || index >= static_cast<int>(form::Controls.size())) {
        std::printf("no row|%d|%s\n", GetDlgCtrlID(child), Utf8(TextOf(child)).c_str());
        return TRUE;
    }
    const form::Control &control = form::Controls[static_cast<std::size_t>(index)];
    const RECT got = VisiblePlace(layout.form, child);
    const RECT want = TablePlace(control.id, layout.dpi);
    // Label1 and the link are sized to their texts: the label ends where the table ends it and
    // the link starts where the table starts it, so that the gap between them is the table's.
    const bool label = control.id == form::Id::Label1;
    const bool sizedToText = label || control.id == form::Id::LinkLabel1;
    const bool fits =
        Near(got.top, want.top) &&
        (label ? Near(got.right, want.right) : Near(got.left, want.left)) &&
        (sizedToText || (Near(got.right, want.right) && Near(got.bottom, want.bottom)));
    std::printf("%s|%s|%s|%s\n", std::string(control.name).c_str(), Place(got).c_str(),
                Place(want).c_str(), fits ? "ok" : "OFF");
    if (layout.seen[index])
        std::printf("%s|a second control with its id\n", std::string(control.name).c_str());
    layout.ok = layout.ok && fits && !layout.seen[index];
    layout.seen[index] = true;
    return TRUE;
}

// Every control where the table puts it at the window's dpi, within a pixel; prints each and
// returns false when any is off or missing.
bool CheckLayout(HWND form) {
    Layout layout{form, static_cast<int>(GetDpiForWindow(form))};
    std::printf("dpi|%d\n", layout.dpi);
    RECT client{};
    GetClientRect(form, &client);
    const RECT want = ToRect(form::Scaled(
        form::Rect{0, 0, form::ClientWidth + 2 * form::Band, form::ClientHeight + 2 * form::Band},
        layout.dpi));
    const bool clientFits = Near(client.right, want.right) && Near(client.bottom, want.bottom);
    std::printf("client|%s|%s|%s\n", Place(client).c_str(), Place(want).c_str(),
                clientFits ? "ok" : "OFF");
    layout.ok = clientFits;
    EnumChildWindows(form, &CheckChild, reinterpret_cast<LPARAM>(&layout));
    for (std::size_t index = 0; index < form::Controls.size(); ++index)
        // The logo may be painted by the window itself rather than be a control.
        if (!layout.seen[index] && form::Controls[index].id != form::Id::Image1) {
            std::printf("%s|missing\n", std::string(form::Controls[index].name).c_str());
            layout.ok = false;
        }
    return layout.ok;
}

// RT_GROUP_ICON's wide form: the probe is built without UNICODE.
const wchar_t *const GroupIcon = MAKEINTRESOURCEW(14);

// The sizes of the first icon among the program's resources, one "icon|SIZE|BITS" a line.
bool PrintIconSizes(const char *program) {
    HMODULE module =
        LoadLibraryExA(program, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr)
        return false;
    const wchar_t *first = nullptr;
    EnumResourceNamesW(
        module, GroupIcon,
        [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) {
            *reinterpret_cast<const wchar_t **>(found) = name;
            return FALSE;
        },
        reinterpret_cast<LONG_PTR>(&first));
    HRSRC group = first != nullptr ? FindResourceW(module, first, GroupIcon) : nullptr;
    const auto *bytes = group != nullptr
                            ? static_cast<const BYTE *>(LockResource(LoadResource(module, group)))
                            : nullptr;
    // The group's header (reserved, type, count: three words), then 14 bytes an icon: width,
    // height (0 for 256), colours, reserved, planes, bits a pixel, size, id.
    if (bytes != nullptr && SizeofResource(module, group) >= 6) {
        WORD count = 0;
        std::memcpy(&count, bytes + 4, sizeof count);
        for (WORD index = 0;
             index < count && 6u + 14u * (index + 1u) <= SizeofResource(module, group); ++index) {
            const BYTE *entry = bytes + 6 + 14 * index;
            WORD bits = 0;
            std::memcpy(&bits, entry + 6, sizeof bits);
            std::printf("icon|%d|%d\n", entry[0] == 0 ? 256 : entry[0], bits);
        }
    }
    FreeLibrary(module);
    return bytes != nullptr;
}

// A live region's announcement as screen readers hear of it: "live|CONTROL ID|TEXT".
void CALLBACK PrintLiveRegion(HWINEVENTHOOK, DWORD, HWND window, LONG object, LONG child, DWORD,
                              DWORD) {
    if (object != OBJID_CLIENT || child != CHILDID_SELF)
        return;
    std::printf("live|%d|%s\n", GetDlgCtrlID(window), Utf8(TextOf(window)).c_str());
    std::fflush(stdout);
}

// Prints the announcements from the player's process until `seconds` have passed, once it has
// printed "watching".
int WatchLiveRegions(HWND form, DWORD seconds) {
    DWORD process = 0;
    GetWindowThreadProcessId(form, &process);
    HWINEVENTHOOK hook =
        SetWinEventHook(EVENT_OBJECT_LIVEREGIONCHANGED, EVENT_OBJECT_LIVEREGIONCHANGED, nullptr,
                        &PrintLiveRegion, process, 0, WINEVENT_OUTOFCONTEXT);
    if (hook == nullptr)
        return 1;
    std::printf("watching\n");
    std::fflush(stdout);
    const DWORD end = GetTickCount() + seconds * 1000;
    for (DWORD now = GetTickCount(); static_cast<LONG>(end - now) > 0; now = GetTickCount()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, end - now, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
    UnhookWinEvent(hook);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    // Places in the screen's own pixels, whatever the dpi.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    HWND form = FindWindowW(L"TForm1", nullptr);
    if ((command == "texts" || command == "places") && form != nullptr) {
        std::printf("TForm1|%s", Utf8(TextOf(form)).c_str());
        // The client area's place on the screen.
        RECT client{};
        if (command == "places" && GetClientRect(form, &client)) {
            MapWindowPoints(form, nullptr, reinterpret_cast<POINT *>(&client), 2);
            std::printf("|%s", Place(client).c_str());
        }
        std::printf("\n");
        EnumChildWindows(form, &PrintChild, command == "places");
        return 0;
    }
    if (command == "layout" && form != nullptr)
        return CheckLayout(form) ? 0 : 1;
    if (command == "box") {
        HWND box = FindWindowW(L"#32770", nullptr);
        if (box == nullptr)
            return 1;
        std::printf("#32770|%s\n", Utf8(TextOf(box)).c_str());
        EnumChildWindows(box, &PrintChild, 0);
        return 0;
    }
    if (command == "icon-sizes" && argc > 2)
        return PrintIconSizes(argv[2]) ? 0 : 1;
    if (command == "live-regions" && argc > 2 && form != nullptr)
        return WatchLiveRegions(form, static_cast<DWORD>(std::atoi(argv[2])));
    if (command == "close" && form != nullptr) {
        PostMessageW(form, WM_CLOSE, 0, 0);
        return 0;
    }
    // A media key as the system hands it to the window with the focus.
    const struct {
        const char *name;
        int command;
    } keys[] = {{"play-pause", APPCOMMAND_MEDIA_PLAY_PAUSE},
                {"play", APPCOMMAND_MEDIA_PLAY},
                {"stop", APPCOMMAND_MEDIA_STOP}};
    for (const auto &key : keys)
        if (command == key.name && form != nullptr) {
            SendMessageW(form, WM_APPCOMMAND, reinterpret_cast<WPARAM>(form),
                         MAKELPARAM(0, key.command));
            return 0;
        }
    // The session ends: asked, then told; the program must have stopped all it runs by the
    // time the second returns. A window that does not answer within five seconds is given up on,
    // as the system does.
    if (command == "end-session" && form != nullptr) {
        DWORD_PTR agreed = 0;
        if (!SendMessageTimeoutW(form, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, SMTO_NORMAL,
                                 5000, &agreed))
            return 2;
        if (!agreed)
            return 1;
        DWORD_PTR ignored = 0;
        return SendMessageTimeoutW(form, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP, SMTO_NORMAL,
                                   5000, &ignored)
                   ? 0
                   : 2;
    }
    return 1;
}
