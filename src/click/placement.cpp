/*
 * Shifts a rectangle into a work area, one axis at a time, leaving its size alone.
 */
#include "click/placement.h"

#include <algorithm>

namespace click {

Rect placedWithin(Rect outer, Rect work)
{
    const auto along = [](int start, int size, int from, int room) {
        // With room 0 to 1000, start 900 and size 300 give 700; size 1200 gives -200, which max
        // raises to 0.
        return std::max(from, std::min(start, from + room - size));
    };
    return { along(outer.left, outer.width, work.left, work.width),
             along(outer.top, outer.height, work.top, work.height), outer.width, outer.height };
}

} // namespace click
