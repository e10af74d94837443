// The main window: title bar and close box only, not resizable, sized by its content.
// It owns the panel and, through it, every control.
#pragma once

#include <functional>
#include <memory>
#include <string>

class Layout;

class Window {
 public:
  struct Native;

  Window();
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The panel's natural size becomes the window's fixed client size.
  void set_panel(Layout* panel);
  void set_title(const char* title);
  void set_origin(int x, int y);
  void show_window();

  // New client width and height.
  std::function<void(float, float)> on_resize;
  // Close request; the close is never vetoed.
  std::function<void()> on_close;
  // A file dropped anywhere on the window: its path, UTF-8. The first file of several.
  std::function<void(const char*)> on_file_dropped;
  // The system's list of devices changed (a device plugged or unplugged). `interface_class`
  // names the devices of interest by their device-interface class GUID
  // ("{...}"); a system that cannot tell them apart reports every USB device.
  void watch_devices(const char* interface_class);
  std::function<void()> on_devices_changed;

  Native* native() const { return native_.get(); }
  Layout* panel() const { return panel_; }

 private:
  std::unique_ptr<Native> native_;
  Layout* panel_ = nullptr;
};
