#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>

// How the reports of playback's window port reach the window from any thread. On the window's
// thread a report is handled at once; from another it is sent as WM_INFO_UPDATE through
// SendMessageW, which returns once the window's thread has handled it. Once the window has begun
// to close, a report returns at once without effect, as a send to a destroyed window does.
class TReportPort {
  public:
    using Handler = std::function<void(int code, std::intptr_t value)>;

    // Made on the window's thread; `handle` handles a report there.
    explicit TReportPort(Handler handle);

    void Attach(HWND window) { window_ = window; }
    // WindowPort::send.
    void Send(int code, std::intptr_t value) const;
    // Read by senders on other threads before they send.
    bool Closing() const { return closing_; }
    // From here on, reports are dropped and their senders go on at once. Then `release` runs
    // beside the window's thread, which keeps answering the messages sent to it (at once, without
    // effect) until `release` is done: it may wait for senders. Safe to call more than once;
    // `release` runs the first time only.
    void Close(const std::function<void()> &release);

  private:
    const Handler handle_;
    const DWORD thread_;
    HWND window_ = nullptr;
    bool closed_ = false;
    std::atomic<bool> closing_{false};
};
