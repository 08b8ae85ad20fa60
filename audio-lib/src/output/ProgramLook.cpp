#include "ProgramLook.h"

#include <windows.h>

#include <cstdint>
#include <vector>

namespace bass {
namespace {

// The ProductName of the file's version resource, in its first language; empty without one.
std::wstring productName(const std::wstring &file) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) {
        return {};
    }
    std::vector<std::uint8_t> info(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, info.data())) {
        return {};
    }
    struct Translation {
        WORD language;
        WORD codePage;
    };
    void *found = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &found, &length) ||
        length < sizeof(Translation)) {
        return {};
    }
    const auto *translation = static_cast<const Translation *>(found);
    wchar_t key[64];
    swprintf(key, sizeof key / sizeof key[0], L"\\StringFileInfo\\%04x%04x\\ProductName",
             translation->language, translation->codePage);
    if (!VerQueryValueW(info.data(), key, &found, &length) || length == 0) {
        return {};
    }
    return static_cast<const wchar_t *>(found);
}

} // namespace

ProgramLook programLook() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return {};
    }
    const std::wstring file(path, length);
    std::wstring name = productName(file);
    if (name.empty()) {
        name = file.substr(file.find_last_of(L"\\/") + 1);
        name = name.substr(0, name.rfind(L'.'));
    }
    // Index 0: the file's first icon, the one Explorer shows for it, whatever its resource id.
    return {name, file + L",0"};
}

} // namespace bass
