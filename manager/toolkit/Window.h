// The main window: title bar and close box only, not resizable, sized by its content.
#pragma once

#include <QWidget>
#include <functional>

class Layout;

class Window : public QWidget {
 public:
  Window();

  // The panel's natural size becomes the window's fixed client size.
  void set_panel(Layout* panel);
  void set_title(const char* title);
  void set_origin(int x, int y);
  void show_window();

  // New client width and height.
  std::function<void(float, float)> on_resize;
  // Close request; the close is never vetoed.
  std::function<void()> on_close;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
};
