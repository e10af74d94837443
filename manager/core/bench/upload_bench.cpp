// An 8 MiB upload through upload_work beside the device link's own write loop for the
// same bytes on the same in-process board: the difference is what the upload adds
// (file reads, zero fill, progress, stop checks).
#include <benchmark/benchmark.h>

#include <vector>

#include "../tests/board_rig.h"
#include "../tests/temp_dir.h"
#include "app.h"
#include "transfer.h"

namespace {

constexpr size_t kBytes = 8u << 20;

// The range's 128 * 65536 equals kBytes (8,388,608), so changing one without the other changes how
// the content fits the range.
vboard::BoardConfig bench_board() {
  vboard::BoardConfig config;
  config.chunkWords = 256;
  config.ranges = {{0, 128 * 65536, 18, "Soundbank"}};
  return config;
}

std::vector<uint8_t> content() {
  std::vector<uint8_t> bytes(kBytes);
  // The product repeats every 256 bytes; the shifted term adds 1 per 2048 bytes, so neighbouring
  // 2048-byte stretches differ: byte 0 is 0, byte 2048 is 1.
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(i * 31 + (i >> 11));
  }
  return bytes;
}

void BM_UploadWork(benchmark::State& state) {
  TempDir dir;
  const std::string path = dir.Write("bank.bin", content());
  BoardRig rig(bench_board());
  _upload_t record{};
  record.app = &rig.app;
  record.path = path;
  for (auto _ : state) {
    // One record serves every iteration, so a stop flag left set would carry over into the next
    // upload.
    record.stop = false;
    if (upload_work(&record) != 0) {
      state.SkipWithError("upload failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_DeviceLinkWriteLoop(benchmark::State& state) {
  const std::vector<uint8_t> bytes = content();
  BoardRig rig(bench_board());
  LumoRpc::LumoProgrammer* programmer = rig.app.programmers[0];
  LumoRpc::LumoProgrammer::RangeInfo* range = programmer->GetRange(0);
  const uint32_t w = programmer->GetChunkWords();
  // Bytes per Write call; must match BLOCK_CHUNKS chunks of w words. With w = 256 it is 16384, and
  // 512 calls cover the content exactly. A block that does not divide kBytes would make the last
  // call read past the vector.
  const size_t block = 64u * w;
  for (auto _ : state) {
    bool ok = range->Begin(range->start);
    for (size_t at = 0; ok && at < bytes.size(); at += block) {
      ok = range->Write(bytes.data() + at, w, BLOCK_CHUNKS);
    }
    // End runs even after a failed Begin or Write, Finish only if End succeeds; ok comes last so
    // an earlier failure still counts.
    ok = range->End() && range->Finish() && ok;
    if (!ok) {
      state.SkipWithError("write sequence failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

}  // namespace

BENCHMARK(BM_DeviceLinkWriteLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadWork)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
