#pragma once

#include <chrono>

namespace form {

// When the window paints while reports come in. A sender waits for each report, and the reports of
// a connection come in a burst, well under a millisecond apart: a paint between two of them would
// hold up the next, and the sound with it (2-3 ms a paint under Wine). So the window paints a
// moment after a burst's first report, by when the burst is over: what it is asked to paint
// meanwhile is held, and painted then, once. Lives on the window's thread, which runs the timer.
class PaintAfterReports {
  public:
    static constexpr std::chrono::milliseconds Moment{5};

    // A report from another thread is about to be handled: true when it begins a burst, and the
    // window is to call BurstOver a Moment from now.
    bool Report();
    // A paint is asked for: true while a burst runs, when the window holds it.
    bool Hold();
    // The Moment after a burst's first report: true when a paint was held, which the window makes
    // now.
    bool BurstOver();

  private:
    bool burst_ = false;
    bool held_ = false;
};

} // namespace form
