// The size of the operator's terminal window.
#pragma once

namespace platform {

struct WindowSize {
  int columns = 0;
  int rows = 0;
};

// The window's size as the terminal reports it (its size ioctl); 0 x 0 when
// fd is no terminal or the terminal reports no size.
WindowSize window_size(int fd);

// Whether the 80 x 25 menu screen fits. A terminal that reports no size
// (as many made by scripts and test tools do) cannot be resized by anyone,
// so it counts as large enough.
bool holds_the_screen(WindowSize size);

}  // namespace platform
