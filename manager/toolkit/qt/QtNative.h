// The Qt backend's side of the neutral handles: each control is one widget. Only the Qt
// backend, its probe and its own tests include this.
#pragma once

#include <QPointer>
#include <QWidget>

#include "Control.h"
#include "Window.h"

struct Control::Native {
  explicit Native(QWidget* w) : widget(w) {}
  // The widget may already be gone with its parent.
  ~Native() { delete widget.data(); }
  QPointer<QWidget> widget;
};

struct Window::Native {
  explicit Native(Window* owner);
  ~Native() { delete widget.data(); }
  QPointer<QWidget> widget;
};

inline QWidget* qt_widget(const Control* control) {
  return control == nullptr ? nullptr : control->native()->widget.data();
}

template <class W>
W* qt_as(const Control* control) {
  return static_cast<W*>(qt_widget(control));
}

inline QWidget* qt_widget(const Window* window) {
  return window == nullptr ? nullptr : window->native()->widget.data();
}
