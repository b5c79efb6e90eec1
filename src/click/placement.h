#pragma once

// Where a window stands on the screen, apart from any toolkit: both front ends place their
// windows with it, in their own units (logical pixels in Qt, physical ones in Win32).
namespace click {

struct Rect
{
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const Rect &, const Rect &) = default;
};

// The window's outer rectangle (frame included) moved the least distance that puts it whole
// inside work, the screen's area for windows; where it is larger than work, its left and top
// edges stay inside.
[[nodiscard]] Rect placedWithin(Rect outer, Rect work);

} // namespace click
