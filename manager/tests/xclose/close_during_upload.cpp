// Closes the manager's window during an upload the way a window manager asks a window
// to close (a WM_DELETE_WINDOW client message), on a real X server, through the real
// main loop: the program must end while the upload still runs.
//
// Exit codes: 0 the program ended, 3 the close request was ignored (the upload ran to its
// end with the window still open), 4 setup failed.
#include <unistd.h>

#include <QApplication>
#include <QTableView>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Controls.h"
#include "MainLoop.h"
#include "QtNative.h"
#include "TableView.h"
#include "TaskService.h"
#include "manager.h"
#include "send_close.h"
#include "vboard/UsbBus.h"

namespace {

int outcome = 0;
bool close_sent = false;

}  // namespace

int main(int argc, char** argv) {
  // A file of this run's own: runs of other builds may go on at the same time.
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("v7-close-during-upload-" + std::to_string(getpid()) + "-" +
                             std::to_string(std::random_device()()) + ".qvb"))
                               .string();
  std::vector<uint8_t> file(8u << 20, 0x5A);
  file[0] = 'B';
  file[1] = 'a';
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));

  vboard::UsbBus bus;
  vboard::BoardConfig config = vboard::DefaultConfig();
  // Slow enough that the upload outlasts the close request by far.
  config.onRequest = [](uint32_t, uint16_t command) {
    if (command == CMD_PROG_WRITE) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  bus.Plug(config);

  const int result = run_main_loop(
      argc, argv,
      [&]() -> void* {
        App* app = app_create();
        inspect_file(app, path.c_str());
        qt_as<QTableView>(app->table_slots)->selectRow(1);  // the soundbank slot
        slot_selected(app);
        upload_clicked(app);
        if (upload_record() == nullptr || !upload_record()->running) {
          outcome = 4;
          finish_main_loop();
          return app;
        }
        QWidget* window = qt_widget(app->window);
        // Once the window is mapped and the upload is under way, at a time that differs
        // from run to run, so that the request meets the task service at any point.
        const int delay =
            100 +
            static_cast<int>(std::chrono::steady_clock::now().time_since_epoch().count() % 500);
        QTimer::singleShot(delay, [window] {
          if (!upload_record()->running || !send_close_request(window->winId())) {
            outcome = 4;
            finish_main_loop();
            return;
          }
          close_sent = true;
        });
        // The close request left unanswered: the upload ends by itself while the loop
        // still runs (a close that is heard stops it and ends the loop first).
        auto* watch = new QTimer(QCoreApplication::instance());
        QObject::connect(watch, &QTimer::timeout, [] {
          if (main_loop_finish_requested() || upload_record()->running) {
            return;
          }
          // An upload that ended before the request went out says nothing of closing.
          outcome = close_sent ? 3 : 4;
          QCoreApplication::exit(outcome);
        });
        watch->start(20);
        return app;
      },
      [](void* record) {
        App* app = static_cast<App*>(record);
        app_destroy(&app);
      });
  std::remove(path.c_str());
  std::printf("%s\n", outcome == 0 ? "closed" : outcome == 3 ? "IGNORED" : "setup failed");
  return result == 0 ? outcome : result;
}
