/*
 * Two flags carry a burst from its first Report through held paints to BurstOver, which clears
 * both.
 */
#include "PaintAfterReports.h"

#include <utility>

namespace form {

bool PaintAfterReports::Report() {
    return !std::exchange(burst_, true);
}

bool PaintAfterReports::Hold() {
    if (burst_)
        held_ = true;
    return burst_;
}

bool PaintAfterReports::BurstOver() {
    burst_ = false;
    return std::exchange(held_, false);
}

} // namespace form
