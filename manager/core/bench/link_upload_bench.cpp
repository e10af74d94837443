// 8 MiB uploads through upload_work into virtual boards on the emulated USB bus, over
// the real libusb device link, on a modelled full-speed or high-speed link: the data
// phase queued (as the programs send it) beside one chunk after another, and both
// beside the link's bound for this protocol. The bound is the packets the upload must
// carry at the link's bandwidth plus one (micro)frame for each request and each answer,
// which the protocol has to wait for. Counters:
//   bound_s   the bound for one upload, in seconds
//   x_bound   the measured time of one upload over the bound (1.0 would be the bound)
// The bound is a yardstick, not a floor: it gives every request a whole frame, but a
// queued Write's request goes in the frames of its chunks, and the wait for the next
// frame is often less than a whole one, so a queued upload can come in under it.
// BM_UploadBoards uploads to 1, 4 or 8 boards at once on high-speed links, one thread
// each (every board has a link of its own); its bytes per second are the total.
// Those two run in real time, which includes the emulation's own cost: each transfer is
// a round trip between threads, on one bus thread for all boards, and takes longer
// than a high-speed microframe. BM_UploadModelled and BM_UploadBoardsModelled run the
// same uploads on the bus's virtual clock and report modelled time (manual time, bytes
// per second of it): what the links alone would take, the host's work taking none.
// BM_WriteAllocations counts the heap allocations (malloc, calloc, realloc, and so
// operator new) that one steady-state Write makes on the calling thread; that includes
// libusb and the USB emulation's preload, which run there ("news_per_write": those
// that came through operator new, i.e. from C++ code).
//
// Run it under the USB emulation preload, from the build directory:
//   ./v7-usb-run manager/core/bench/manager_link_upload_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "../tests/temp_dir.h"
#include "LumoRpcLibusb.h"
#include "app.h"
#include "slot_table.h"
#include "transfer.h"
#include "vboard/UsbBus.h"

// Allocation counting on one thread: every allocation of the process goes through
// these, and those of a thread that counts are counted.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
}
namespace {
__thread bool t_counting = false;
__thread uint64_t t_allocations = 0;
__thread uint64_t t_news = 0;  // those of them that came through operator new
}  // namespace
// The library's operator new allocates with malloc; only the count is added here.
void* operator new(size_t size) {
  t_news += t_counting;
  if (void* p = __libc_malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  __libc_free(p);
}
void operator delete(void* p, size_t) noexcept {
  __libc_free(p);
}
extern "C" void* malloc(size_t size) {
  t_allocations += t_counting;
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  t_allocations += t_counting;
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, size_t size) {
  t_allocations += t_counting;
  return __libc_realloc(p, size);
}

namespace {

constexpr size_t kBytes = 8u << 20;
constexpr uint32_t kChunkWords = 256;

vboard::BoardConfig BenchBoard(int i) {
  vboard::BoardConfig config;
  config.chunkWords = kChunkWords;
  config.serial = "LB" + std::to_string(i);
  config.ranges = {{0, 128 * 65536, 18, "Soundbank"}};
  return config;
}

std::vector<uint8_t> Content() {
  std::vector<uint8_t> bytes(kBytes);
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(i * 31 + (i >> 11));
  }
  return bytes;
}

vboard::UsbLinkSpeed Speed(int64_t arg) {
  return arg == 1 ? vboard::UsbLinkSpeed::Full : vboard::UsbLinkSpeed::High;
}

// The boards on their links, opened as the window's refresh opens them.
struct Rig {
  Rig(int boards, vboard::UsbLinkSpeed speed, bool queued, bool modelled = false) {
    if (modelled) {
      bus.UseVirtualClock();
    }
    vboard::UsbShape shape;
    shape.link = speed;
    for (int i = 0; i < boards; ++i) {
      bus.Plug(BenchBoard(i), shape);
    }
    refresh_devices(&app, LumoRpcCreate(LUMORPC_VERSION));
    for (int i = 0; i < app.board_count; ++i) {
      if (auto* d = dynamic_cast<LumoRpcLibusb::UsbDevice_Libusb*>(app.devices[i])) {
        d->SetQueuedDataPhase(queued);
      }
    }
  }
  ~Rig() { refresh_devices(&app, nullptr); }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  vboard::UsbBus bus;
  App app{};
};

// The bound of one upload that took `exchanges` request/answer pairs, `writes` of
// them blocks of 32 chunks; every request and answer fits one packet.
double BoundSeconds(vboard::UsbLinkSpeed speed, uint32_t exchanges, uint32_t writes) {
  const vboard::UsbLinkTiming t = vboard::TimingOf(speed);
  const uint64_t chunkPackets = (2 * kChunkWords + t.packetBytes - 1) / t.packetBytes;
  const double packets = double(writes) * 32 * chunkPackets + 2.0 * exchanges;
  const double frame = double(t.frameNanos) * 1e-9;
  return packets / t.packetsPerFrame * frame + 2.0 * exchanges * frame;
}

// Uploads to every board of the rig at once, one thread each, each from a file of its
// own (the file service holds a file it reads exclusively); false when one failed.
bool UploadAll(Rig& rig, const std::vector<std::string>& paths) {
  const int n = rig.app.board_count;
  std::vector<_upload_t> records(static_cast<size_t>(n));
  std::vector<uint32_t> results(static_cast<size_t>(n), 1);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    _upload_t& r = records[static_cast<size_t>(i)];
    r.app = &rig.app;
    r.board_index = static_cast<uint8_t>(i);
    r.slot_index = 0;
    r.path = paths[static_cast<size_t>(i)];
    r.stop = false;
    threads.emplace_back([&r, &results, i] { results[static_cast<size_t>(i)] = upload_work(&r); });
  }
  bool ok = true;
  for (int i = 0; i < n; ++i) {
    threads[static_cast<size_t>(i)].join();
    if (results[static_cast<size_t>(i)] != 0) {
      std::fprintf(stderr, "board %d: upload result %u\n", i, results[static_cast<size_t>(i)]);
      ok = false;
    }
  }
  return ok;
}

// On the bus's virtual clock (`modelled`) each iteration's time is the modelled time.
void RunUploads(benchmark::State& state, int boards, bool queued, bool modelled) {
  TempDir dir;
  const std::vector<uint8_t> content = Content();
  std::vector<std::string> paths;
  for (int i = 0; i < boards; ++i) {
    paths.push_back(dir.Write("bank" + std::to_string(i) + ".bin", content));
  }
  const vboard::UsbLinkSpeed speed = Speed(state.range(0));
  Rig rig(boards, speed, queued, modelled);
  if (rig.app.board_count != boards) {
    state.SkipWithError("boards not found");
    return;
  }
  uint32_t exchanges = 0;
  double seconds = 0;
  for (auto _ : state) {
    uint32_t before_exchanges = 0;
    rig.bus.WithBoard(0, [&](vboard::Board& b) { before_exchanges = b.ExchangeCount(); });
    const auto start = std::chrono::steady_clock::now();
    const uint64_t startModelled = rig.bus.ClockNanos();
    if (!UploadAll(rig, paths)) {
      state.SkipWithError("upload failed");
      return;
    }
    if (modelled) {
      const double took = static_cast<double>(rig.bus.ClockNanos() - startModelled) * 1e-9;
      state.SetIterationTime(took);
      seconds += took;
    } else {
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    rig.bus.WithBoard(0,
                      [&](vboard::Board& b) { exchanges = b.ExchangeCount() - before_exchanges; });
  }
  const uint32_t writes = static_cast<uint32_t>(kBytes / (64 * kChunkWords));
  const double bound = BoundSeconds(speed, exchanges, writes);
  state.counters["bound_s"] = bound;
  state.counters["x_bound"] = seconds / static_cast<double>(state.iterations()) / bound;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes * boards));
}

void BM_Upload(benchmark::State& state) {
  RunUploads(state, 1, state.range(1) != 0, false);
}

void BM_UploadBoards(benchmark::State& state) {
  RunUploads(state, static_cast<int>(state.range(1)), true, false);
}

void BM_UploadModelled(benchmark::State& state) {
  RunUploads(state, 1, state.range(1) != 0, true);
}

void BM_UploadBoardsModelled(benchmark::State& state) {
  RunUploads(state, static_cast<int>(state.range(1)), true, true);
}

void BM_WriteAllocations(benchmark::State& state) {
  Rig rig(1, vboard::UsbLinkSpeed::Unlimited, state.range(0) != 0);
  if (rig.app.board_count != 1) {
    state.SkipWithError("board not found");
    return;
  }
  LumoRpc::LumoProgrammer::RangeInfo* range = rig.app.programmers[0]->GetRange(0);
  const std::vector<uint8_t> block(64 * kChunkWords, 0x33);
  bool ok = range->Begin(range->start);
  for (int i = 0; i < 4 && ok; ++i) {
    ok = range->Write(block.data(), kChunkWords, 32);  // warm up
  }
  uint64_t writes = 0;
  t_allocations = 0;
  t_news = 0;
  for (auto _ : state) {
    t_counting = true;
    ok = ok && range->Write(block.data(), kChunkWords, 32);
    t_counting = false;
    ++writes;
    if (writes % 256 == 0) {  // keep within the range
      state.PauseTiming();
      ok = ok && range->End() && range->Finish() && range->Begin(range->start);
      state.ResumeTiming();
    }
  }
  if (!ok) {
    state.SkipWithError("write failed");
    return;
  }
  range->End();
  range->Finish();
  state.counters["allocs_per_write"] = static_cast<double>(t_allocations + t_news) / writes;
  state.counters["news_per_write"] = static_cast<double>(t_news) / writes;
}

}  // namespace

// Arguments: link (1 full speed, 2 high speed), then queued (1) or one by one (0).
BENCHMARK(BM_Upload)
    ->ArgNames({"link", "queued"})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// Arguments: link, then the number of boards.
BENCHMARK(BM_UploadBoards)
    ->ArgNames({"link", "boards"})
    ->ArgsProduct({{2}, {1, 4, 8}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadModelled)
    ->ArgNames({"link", "queued"})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadBoardsModelled)
    ->ArgNames({"link", "boards"})
    ->ArgsProduct({{2}, {1, 4, 8}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteAllocations)->ArgNames({"queued"})->Arg(0)->Arg(1)->Iterations(512);
BENCHMARK_MAIN();
