#include "Window.h"

#include <QCloseEvent>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "Layout.h"
#include "QtNative.h"

namespace {
class QtWindow : public QWidget {
 public:
  explicit QtWindow(Window* owner) : owner_(owner) {
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (owner_->on_resize) {
      owner_->on_resize(static_cast<float>(event->size().width()),
                        static_cast<float>(event->size().height()));
    }
  }
  void closeEvent(QCloseEvent* event) override {
    if (owner_->on_close) {
      owner_->on_close();
    }
    event->accept();
  }

 private:
  Window* owner_;
};
}  // namespace

Window::Native::Native(Window* owner) : widget(new QtWindow(owner)) {}

Window::Window() : native_(std::make_unique<Native>(this)) {}

Window::~Window() {
  // The controls go before the window's widget, which would otherwise delete them under
  // their owners.
  delete panel_;
  panel_ = nullptr;
}

void Window::set_panel(Layout* panel) {
  panel_ = panel;
  auto* box = new QVBoxLayout(qt_widget(this));
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  // A fixed-size constraint both sizes the window from its content and keeps the user
  // from resizing it.
  box->setSizeConstraint(QLayout::SetFixedSize);
  box->addWidget(qt_widget(panel));
}

void Window::set_title(const char* title) {
  qt_widget(this)->setWindowTitle(QString::fromUtf8(title));
}

void Window::set_origin(int x, int y) {
  qt_widget(this)->move(x, y);
}

void Window::show_window() {
  qt_widget(this)->show();
}
