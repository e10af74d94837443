// The longest stall of the main thread's event loop while the window uploads 8 MiB
// into a virtual board: a 1 ms timer notes the widest gap between its ticks, from the
// click on "Upload" until the end function has run. "transfer_ms" is the widest gap
// while the blocks go out; "max_stall_ms" also covers the end function, which reads the
// slot table back from the board on the main thread. Run it under the USB emulation
// preload (v7-usb-run in the build directory).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Controls.h"
#include "FileDialog.h"
#include "Probe.h"
#include "TableView.h"
#include "TaskService.h"
#include "manager.h"
#include "vboard/UsbBus.h"

namespace {

std::string write_soundbank(size_t size) {
  std::vector<char> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>(i * 31 + (i >> 11));
  }
  bytes[0] = 'B';
  bytes[1] = 'a';
  std::string path = QDir::tempPath().toStdString() + "/v7manager-stall-bench.qvb";
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
  return path;
}

void BM_UploadMainLoopStall(benchmark::State& state) {
  vboard::UsbBus bus;
  bus.Plug(vboard::DefaultConfig());
  const std::string path = write_soundbank(8u << 20);
  set_open_file_dialog([path] { return std::optional<std::string>(path); });
  App* app = app_create();
  browse_file(app);
  probe::click_row(app->table_slots, 1);
  double worst_ms = 0;
  double worst_transfer_ms = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 widest = 0;
    qint64 widest_transfer = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      qint64 now = clock.nsecsElapsed();
      widest = std::max(widest, now - last);
      if (app->button_upload->caption() == "Abort") {
        widest_transfer = std::max(widest_transfer, now - last);
      }
      last = now;
    });
    clock.start();
    tick.start();
    probe::click(app->button_upload);
    while (app->button_upload->caption() != "Upload") {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    // The end function ran inside one event; the tick after it closes its gap.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    tick.stop();
    double ms = static_cast<double>(widest) / 1e6;
    worst_ms = std::max(worst_ms, ms);
    worst_transfer_ms = std::max(worst_transfer_ms, static_cast<double>(widest_transfer) / 1e6);
    state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
  }
  state.counters["max_stall_ms"] = worst_ms;
  state.counters["transfer_ms"] = worst_transfer_ms;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (8 << 20));
  app_destroy(&app);
  std::remove(path.c_str());
}
BENCHMARK(BM_UploadMainLoopStall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
