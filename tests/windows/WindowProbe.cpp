// What the window end-to-end test asks of the running player under Wine, through the window
// system as any other program would: the texts of the window's controls (and their places), the
// text of an open
// message box, and a close.
#include <windows.h>

#include <cstdio>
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

} // namespace

int main(int argc, char **argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    HWND form = FindWindowW(L"TForm1", nullptr);
    if ((command == "texts" || command == "places") && form != nullptr) {
        std::printf("TForm1|%s\n", Utf8(TextOf(form)).c_str());
        EnumChildWindows(form, &PrintChild, command == "places");
        return 0;
    }
    if (command == "box") {
        HWND box = FindWindowW(L"#32770", nullptr);
        if (box == nullptr)
            return 1;
        std::printf("#32770|%s\n", Utf8(TextOf(box)).c_str());
        EnumChildWindows(box, &PrintChild, 0);
        return 0;
    }
    if (command == "close" && form != nullptr) {
        PostMessageW(form, WM_CLOSE, 0, 0);
        return 0;
    }
    // A media key as the system hands it to the window with the focus.
    const struct {
        const char *name;
        int command;
    } keys[] = {{"play-pause", APPCOMMAND_MEDIA_PLAY_PAUSE}, {"stop", APPCOMMAND_MEDIA_STOP}};
    for (const auto &key : keys)
        if (command == key.name && form != nullptr) {
            SendMessageW(form, WM_APPCOMMAND, reinterpret_cast<WPARAM>(form),
                         MAKELPARAM(0, key.command));
            return 0;
        }
    // The session ends: asked, then told; the program must have stopped all it runs by the
    // time the second returns.
    if (command == "end-session" && form != nullptr) {
        if (!SendMessageW(form, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP))
            return 1;
        SendMessageW(form, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP);
        return 0;
    }
    return 1;
}
