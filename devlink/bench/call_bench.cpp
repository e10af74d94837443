// Call in steady state against a virtual board: time and heap allocations per call.
// Global operator new/delete are replaced to count allocations made by this process.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "devlink/testing/InProcess.h"
#include "vboard/Board.h"

namespace {
std::atomic<uint64_t> g_allocations{0};      // every allocation of the process
std::atomic<uint64_t> g_linkAllocations{0};  // those made while the link, not the board, runs
std::atomic<bool> g_inLink{false};

void Count() {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (g_inLink.load(std::memory_order_relaxed)) {
    g_linkAllocations.fetch_add(1, std::memory_order_relaxed);
  }
}
}  // namespace

// The replacements pair malloc with free; GCC flags free() on memory from a replaced
// operator new once both are inlined, although the pairing is correct.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  Count();
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  Count();
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace {

// The virtual board allocates for its own bookkeeping; its work is excluded from the
// link's count by pausing the count while a pipe primitive runs on the board.
class CountedDevice : public InProcessDevice {
 public:
  using InProcessDevice::InProcessDevice;

 protected:
  void PipeFlushIn() override {
    Paused pause;
    InProcessDevice::PipeFlushIn();
  }
  bool PipeWrite(const uint8_t* data, uint32_t length) override {
    Paused pause;
    return InProcessDevice::PipeWrite(data, length);
  }
  bool PipeRead(uint8_t* buffer, uint32_t capacity, uint32_t* delivered) override {
    Paused pause;
    return InProcessDevice::PipeRead(buffer, capacity, delivered);
  }

 private:
  struct Paused {
    Paused() { g_inLink.store(false, std::memory_order_relaxed); }
    ~Paused() { g_inLink.store(true, std::memory_order_relaxed); }
  };
};

template <typename Fn>
void Measure(benchmark::State& state, CountedDevice& dev, Fn call) {
  // Warm-up: the response buffer reaches its final size. The first call's count
  // shows that the counter sees the link's own allocation (the response buffer).
  uint64_t firstCall = 0;
  for (int i = 0; i < 4; ++i) {
    const uint64_t before = g_linkAllocations.load();
    g_inLink.store(true, std::memory_order_relaxed);
    const bool ok = call();
    g_inLink.store(false, std::memory_order_relaxed);
    if (i == 0) {
      firstCall = g_linkAllocations.load() - before;
    }
    if (!ok || dev.GetResponseStatus() != 0) {
      state.SkipWithError("warm-up call failed");
      return;
    }
  }
  state.counters["first_call_link_allocs"] = static_cast<double>(firstCall);
  const uint64_t allBefore = g_allocations.load();
  const uint64_t linkBefore = g_linkAllocations.load();
  uint64_t calls = 0;
  for (auto _ : state) {
    g_inLink.store(true, std::memory_order_relaxed);
    const bool ok = call();
    g_inLink.store(false, std::memory_order_relaxed);
    benchmark::DoNotOptimize(ok);
    ++calls;
  }
  const double n = calls != 0 ? static_cast<double>(calls) : 1.0;
  state.counters["link_allocs_per_call"] =
      static_cast<double>(g_linkAllocations.load() - linkBefore) / n;
  state.counters["all_allocs_per_call"] = static_cast<double>(g_allocations.load() - allBefore) / n;
  if (!dev.IsConnected()) {
    state.SkipWithError("connection latched");
  }
}

void BM_SlotInfoCall(benchmark::State& state) {
  vboard::BoardConfig config = vboard::DefaultConfig();
  config.minResponseBytes = static_cast<uint32_t>(state.range(0));
  vboard::Board board(config);
  CountedDevice dev(&board);
  const uint32_t start = config.ranges.back().start;
  const uint8_t args[6] = {static_cast<uint8_t>(start),
                           static_cast<uint8_t>(start >> 8),
                           static_cast<uint8_t>(start >> 16),
                           static_cast<uint8_t>(start >> 24),
                           0,
                           0};
  Measure(state, dev, [&] { return dev.Call(CMD_SLOT_INFO, args, sizeof args, nullptr, 0, 0); });
}
// A response within the first read, and one that needs the second read.
BENCHMARK(BM_SlotInfoCall)->Arg(0)->Arg(1500);

void BM_WriteBlock(benchmark::State& state) {
  vboard::BoardConfig config = vboard::DefaultConfig();
  vboard::Board board(config);
  CountedDevice dev(&board);
  const uint32_t chunkBytes = 2u * config.chunkWords;
  const std::vector<uint8_t> block(32 * size_t{chunkBytes}, 0x5A);
  const size_t range = 1;  // the large soundbank range holds many blocks
  const uint32_t start = config.ranges[range].start;
  const uint8_t begin[4] = {static_cast<uint8_t>(start), static_cast<uint8_t>(start >> 8),
                            static_cast<uint8_t>(start >> 16), static_cast<uint8_t>(start >> 24)};
  const uint64_t blocksInRange = (uint64_t{config.ranges[range].end} - start) * 2 / block.size();
  uint64_t written = 0;
  auto write = [&] {
    if (written == blocksInRange) {
      // Start the sequence again before the range is full (not part of the timing
      // in a meaningful way: once per range's worth of blocks).
      dev.Call(CMD_PROG_END, nullptr, 0, nullptr, 0, 0);
      written = 0;
    }
    if (written == 0 && !dev.Call(CMD_PROG_BEGIN, begin, sizeof begin, nullptr, 0, 0)) {
      return false;
    }
    ++written;
    return dev.Call(CMD_PROG_WRITE, nullptr, 0, block.data(), chunkBytes, 32);
  };
  Measure(state, dev, write);
}
BENCHMARK(BM_WriteBlock);

}  // namespace

BENCHMARK_MAIN();
