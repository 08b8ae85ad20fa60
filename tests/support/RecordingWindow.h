// A window port that records every report, for checking what playback tells the window.
#pragma once

#include "Info.h"
#include "WindowPort.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

struct Report {
    int code;
    std::intptr_t number; // the value of a numeric report
    std::string text;     // the copied text of a report passed by address

    bool operator==(const Report &) const = default;
};

struct Box {
    bool owned;
    std::string text;
    playback::MessageIcon icon;

    bool operator==(const Box &) const = default;
};

inline Report Number(int code, std::intptr_t number) {
    return {code, number, {}};
}
inline Report Text(int code, std::string text) {
    return {code, 0, std::move(text)};
}

// Like the real window: send is handled in order and returns once handled; it can be held up as a
// busy window would, and after close() it returns at once without effect.
class RecordingWindow : public playback::WindowPort {
  public:
    void send(int code, std::intptr_t value) override {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !busy_ || closing_; });
        --waiting_;
        if (closing_)
            return;
        const bool byAddress =
            code == INFO_STATION_NAME || code == INFO_BITRATE || code == INFO_TITLE;
        reports_.push_back(byAddress ? Text(code, reinterpret_cast<const char *>(value))
                                     : Number(code, value));
        changed_.notify_all();
    }

    void messageBox(bool owned, const std::string &text, playback::MessageIcon icon) override {
        std::lock_guard lock(mutex_);
        boxes_.push_back({owned, text, icon});
    }

    // Holds every send until close().
    void setBusy() {
        std::lock_guard lock(mutex_);
        busy_ = true;
    }

    // The window begins to close: held and later sends return at once.
    void close() {
        std::lock_guard lock(mutex_);
        closing_ = true;
        changed_.notify_all();
    }

    std::vector<Report> reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }

    std::vector<Box> boxes() const {
        std::lock_guard lock(mutex_);
        return boxes_;
    }

    // Waits at most `limit` for the reports to satisfy `done`.
    bool waitFor(const std::function<bool(const std::vector<Report> &)> &done,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done(reports_); });
    }

    // Waits at most `limit` for a send held up by setBusy().
    bool waitForHeldSend(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return waiting_ > 0; });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Report> reports_;
    std::vector<Box> boxes_;
    int waiting_ = 0;
    bool busy_ = false;
    bool closing_ = false;
};

inline std::ostream &operator<<(std::ostream &out, const Report &report) {
    out << "{" << report.code << ", ";
    if (report.code == INFO_STATION_NAME || report.code == INFO_BITRATE ||
        report.code == INFO_TITLE)
        return out << '"' << report.text << "\"}";
    return out << report.number << "}";
}
