// The close request of a window manager, apart from Qt's headers (Xlib's macros clash
// with them).
#pragma once

// Sends WM_DELETE_WINDOW to `window` over an X connection of its own; false when the
// display cannot be reached or the event not sent.
bool send_close_request(unsigned long window);
