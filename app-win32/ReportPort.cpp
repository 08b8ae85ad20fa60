#include "ReportPort.h"

#include "Info.h"

#include <thread>
#include <utility>

TReportPort::TReportPort(Handler handle)
    : handle_(std::move(handle)), thread_(GetCurrentThreadId()) {}

void TReportPort::Send(int code, std::intptr_t value) const {
    if (GetCurrentThreadId() == thread_) {
        if (!closing_)
            handle_(code, value);
        return;
    }
    // A window that has begun to close answers at once without effect, as does one that is gone.
    if (closing_)
        return;
    SendMessageW(window_, WM_INFO_UPDATE, static_cast<WPARAM>(code), static_cast<LPARAM>(value));
}

void TReportPort::Close(const std::function<void()> &release) {
    if (closed_)
        return;
    closed_ = true;
    closing_ = true;
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread releasing([&release, done] {
        release();
        SetEvent(done);
    });
    while (MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_SENDMESSAGE) ==
           WAIT_OBJECT_0 + 1) {
        MSG msg;
        // Answers the messages sent from other threads, and takes nothing from the queue.
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    releasing.join();
    CloseHandle(done);
}
