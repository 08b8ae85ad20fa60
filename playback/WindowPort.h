#pragma once

#include <cstdint>
#include <string>

namespace playback {

enum class MessageIcon { None, Error };

// What playback needs from the window. The window implements it; tests use a recorder.
class WindowPort {
  public:
    virtual ~WindowPort() = default;

    // A status report (Info.h). Returns only after the window's thread has handled it; called on
    // the window's thread it is handled directly. Once the window has begun to close it returns at
    // once without effect. A text passed by address needs to live only until the call returns.
    virtual void send(int code, std::intptr_t value) = 0;

    // A modal box with an OK button only; owned by the window, or without an owner.
    virtual void messageBox(bool owned, const std::string &text, MessageIcon icon) = 0;
};

} // namespace playback
