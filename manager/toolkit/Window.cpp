/*
 * Builds the main window on Qt: set_panel puts the panel into a layout that fills the window, and
 * Qt's resize and close events are passed on to on_resize and on_close when those are set.
 */
#include "Window.h"

#include <QCloseEvent>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "Layout.h"

Window::Window() {
  // CustomizeWindowHint turns off Qt's default decorations, so the minimize and maximize buttons,
  // not listed here, do not appear.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
}

void Window::set_panel(Layout* panel) {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  // A fixed-size constraint both sizes the window from its content and keeps the user
  // from resizing it.
  box->setSizeConstraint(QLayout::SetFixedSize);
  box->addWidget(panel);
}

void Window::set_title(const char* title) {
  setWindowTitle(QString::fromUtf8(title));
}

void Window::set_origin(int x, int y) {
  move(x, y);
}

void Window::show_window() {
  show();
}

void Window::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (on_resize) {
    on_resize(static_cast<float>(event->size().width()),
              static_cast<float>(event->size().height()));
  }
}

void Window::closeEvent(QCloseEvent* event) {
  if (on_close) {
    on_close();
  }
  event->accept();
}
