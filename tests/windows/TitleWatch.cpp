// Watches the running player's window under Wine and prints the text of each of its static
// controls whenever that text changes, a line each, at once: a test stamps the lines as they
// come to see when the window showed a title. Ends when the window does, or after the seconds
// given.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

namespace {

std::string Utf8(const wchar_t *text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), length, nullptr, nullptr);
    utf8.resize(utf8.size() - 1);
    return utf8;
}

BOOL CALLBACK PrintChanged(HWND child, LPARAM seen) {
    wchar_t kind[64] = {};
    GetClassNameW(child, kind, 64);
    if (std::wstring(kind) != L"Static")
        return TRUE;
    wchar_t text[1024] = {};
    GetWindowTextW(child, text, 1024);
    std::string &last = (*reinterpret_cast<std::map<HWND, std::string> *>(seen))[child];
    if (const std::string now = Utf8(text); now != last) {
        last = now;
        std::printf("%s\n", now.c_str());
        std::fflush(stdout);
    }
    return TRUE;
}

} // namespace

int main(int argc, char **argv) {
    const auto seconds = std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 60);
    const auto end = std::chrono::steady_clock::now() + seconds;
    std::map<HWND, std::string> seen;
    while (std::chrono::steady_clock::now() < end) {
        HWND form = FindWindowW(L"TForm1", nullptr);
        if (form == nullptr)
            return seen.empty() ? 1 : 0;
        EnumChildWindows(form, &PrintChanged, reinterpret_cast<LPARAM>(&seen));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
}
