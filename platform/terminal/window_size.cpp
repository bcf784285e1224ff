#include "platform/terminal/window_size.h"

#include <sys/ioctl.h>

#include "platform/terminal/screen_model.h"

namespace platform {

WindowSize window_size(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) {
    return {};
  }
  return {size.ws_col, size.ws_row};
}

bool holds_the_screen(WindowSize size) {
  if (size.columns == 0 || size.rows == 0) {
    return true;
  }
  return size.columns >= ScreenModel::Columns && size.rows >= ScreenModel::Rows;
}

}  // namespace platform
