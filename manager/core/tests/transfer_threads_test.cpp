// The upload on a worker thread, stopped from another thread while a block is on the
// wire, as the window's "Abort" does.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "app.h"
#include "board_rig.h"
#include "temp_dir.h"
#include "transfer.h"

namespace {

// Lets the worker's board hook wait until the main thread has acted.
class Handshake {
 public:
  void Signal(int step) {
    std::lock_guard<std::mutex> lock(mutex_);
    step_ = step;
    changed_.notify_all();
  }
  void WaitFor(int step) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return step_ >= step; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int step_ = 0;
};

}  // namespace

TEST(UploadThreads, StopFromTheMainThreadEndsAfterTheBlockInFlight) {
  TempDir dir;
  // 16 blocks of 8192 words, two whole progress units.
  std::vector<uint8_t> file(2 * 2 * 65536, 0x5C);
  std::string path = dir.Write("big.bin", file);

  Handshake handshake;
  size_t writes = 0;
  vboard::BoardConfig config;
  config.ranges = {{0, 4 * 65536, 18, "Soundbank"}};
  config.onRequest = [&](uint32_t, uint16_t command) {
    if (command == CMD_PROG_WRITE && ++writes == 9) {
      handshake.Signal(1);   // block 9 is on the wire
      handshake.WaitFor(2);  // until the main thread has asked to stop
    }
  };
  BoardRig rig(config);
  _upload_t record{};
  record.app = &rig.app;
  record.path = path;
  record.running = true;

  uint32_t result = 0;
  std::thread worker([&] { result = upload_work(&record); });
  handshake.WaitFor(1);
  // The progress bar's read: block 9 starts after one whole unit of two.
  EXPECT_EQ(record.fraction.load(), 0.5f);
  record.stop = true;
  handshake.Signal(2);
  worker.join();

  EXPECT_EQ(result, UPLOAD_STOPPED);
  EXPECT_EQ(rig.logs[0].Count(CMD_PROG_WRITE), 9u);
  EXPECT_EQ(rig.logs[0].commands.back(), CMD_PROG_FINISH);
}
