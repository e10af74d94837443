#include "Window.h"

#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QResizeEvent>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "Layout.h"
#include "QtNative.h"

namespace {

// The first local file among the dragged URLs, or an empty string.
QString dropped_file(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) {
    return {};
  }
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) {
      return url.toLocalFile();
    }
  }
  return {};
}

// The USB devices the system has: one entry each in sysfs's USB bus and one node each
// below /dev/bus/usb, which a plug or an unplug adds or removes. Reading a few small
// folders is cheap enough to do twice a second.
QString usb_device_nodes() {
  QString list = QDir(QStringLiteral("/sys/bus/usb/devices"))
                     .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name)
                     .join(QLatin1Char(' '));
  QDir root(QStringLiteral("/dev/bus/usb"));
  for (const QString& bus : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    QDir dir(root.filePath(bus));
    for (const QString& node : dir.entryList(QDir::Files | QDir::System, QDir::Name)) {
      list += bus + QLatin1Char('/') + node + QLatin1Char(' ');
    }
  }
  return list;
}

constexpr int kDevicePollMs = 500;

class QtWindow : public QWidget {
 public:
  explicit QtWindow(Window* owner) : owner_(owner) {
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setAcceptDrops(true);
  }

  // Polls the system's device list rather than taking a USB library's hotplug notices:
  // it needs no USB context or event thread of the window's own, and it reads the same
  // on a real system and on an emulated bus. A change is reported once the list has
  // held still for one more poll, so that a device the system is still setting up (its
  // access rights come a moment after its node) is opened whole.
  void watch_devices() {
    if (timer_ != nullptr) {
      return;
    }
    reported_ = seen_ = usb_device_nodes();
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, [this] {
      QString now = usb_device_nodes();
      if (now != reported_ && now == seen_) {
        reported_ = now;
        if (owner_->on_devices_changed) {
          owner_->on_devices_changed();
        }
      }
      seen_ = now;
    });
    timer_->start(kDevicePollMs);
  }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (owner_->on_file_dropped && !dropped_file(event->mimeData()).isEmpty()) {
      event->acceptProposedAction();
    }
  }
  void dropEvent(QDropEvent* event) override {
    QString path = dropped_file(event->mimeData());
    if (path.isEmpty() || !owner_->on_file_dropped) {
      return;
    }
    event->acceptProposedAction();
    owner_->on_file_dropped(path.toUtf8().constData());
  }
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
  QTimer* timer_ = nullptr;
  QString reported_;
  QString seen_;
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

void Window::watch_devices(const char* /*interface_class*/) {
  static_cast<QtWindow*>(qt_widget(this))->watch_devices();
}
