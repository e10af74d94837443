// The probes' keys as Qt names them.
#pragma once

#include <Qt>

#include "KnobProbe.h"

namespace knobtest {

inline Qt::Key QtKey(Key key) {
  switch (key) {
    case Key::PageUp:
      return Qt::Key_PageUp;
    case Key::PageDown:
      return Qt::Key_PageDown;
    case Key::Home:
      return Qt::Key_Home;
    case Key::End:
      return Qt::Key_End;
    case Key::Left:
      return Qt::Key_Left;
    case Key::Right:
      return Qt::Key_Right;
    case Key::Up:
      return Qt::Key_Up;
    case Key::Down:
      return Qt::Key_Down;
    case Key::Other:
      break;
  }
  return Qt::Key_F5;  // a key no control here uses
}

}  // namespace knobtest
