// The Windows player's own count of handles and threads, as Windows keeps them, for the soak under
// Wine (bench/soak.py): what /proc cannot show, since Wine keeps a program's handles in its
// server. Prints "HANDLES THREADS" for the process of the player's window, or nothing and 1 when
// there is none. Wine 8 answers GetProcessHandleCount with 0, so the handles are counted in the
// system's handle table, which Wine's server does list.
#include <windows.h>
// After windows.h, which they need.
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// SystemExtendedHandleInformation, as published; Debian's MinGW headers do not declare it.
constexpr auto ExtendedHandleInformation = static_cast<SYSTEM_INFORMATION_CLASS>(64);

struct HandleEntry {
    PVOID Object;
    ULONG_PTR UniqueProcessId;
    ULONG_PTR HandleValue;
    ULONG GrantedAccess;
    USHORT CreatorBackTraceIndex;
    USHORT ObjectTypeIndex;
    ULONG HandleAttributes;
    ULONG Reserved;
};

struct HandleTable {
    ULONG_PTR NumberOfHandles;
    ULONG_PTR Reserved;
    HandleEntry Handles[1];
};

using QueryFunction = NTSTATUS(WINAPI *)(SYSTEM_INFORMATION_CLASS, PVOID, ULONG, PULONG);

// The handles the system's table holds for `pid`, or -1 when it cannot be read.
long HandlesOf(DWORD pid) {
    auto query = reinterpret_cast<QueryFunction>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr)
        return -1;
    std::vector<unsigned char> buffer(1 << 16);
    for (int attempt = 0; attempt < 12; ++attempt) {
        ULONG needed = 0;
        const NTSTATUS status = query(ExtendedHandleInformation, buffer.data(),
                                      static_cast<ULONG>(buffer.size()), &needed);
        if (status == 0) {
            const auto *table = reinterpret_cast<const HandleTable *>(buffer.data());
            long count = 0;
            for (ULONG_PTR i = 0; i < table->NumberOfHandles; ++i)
                count += table->Handles[i].UniqueProcessId == pid;
            return count;
        }
        if (status != static_cast<NTSTATUS>(0xC0000004L)) // STATUS_INFO_LENGTH_MISMATCH
            return -1;
        buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 4096));
    }
    return -1;
}

} // namespace

int main() {
    HWND form = FindWindowW(L"TForm1", nullptr);
    DWORD pid = 0;
    if (form == nullptr || GetWindowThreadProcessId(form, &pid) == 0)
        return 1;
    const long handles = HandlesOf(pid);
    long threads = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot, &entry); more;
             more = Thread32Next(snapshot, &entry))
            threads += entry.th32OwnerProcessID == pid ? 1 : 0;
        CloseHandle(snapshot);
    }
    if (handles < 0)
        return 1;
    std::printf("%ld %ld\n", handles, threads);
    return 0;
}
