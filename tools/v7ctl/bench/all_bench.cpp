// `v7ctl --all upload` on 8 boards beside the same 8 uploads one board after another.
// Counters: all_ms (--all), in_a_row_ms (8 single uploads), one_ms (one single
// upload), speedup (in_a_row_ms / all_ms) and ratio (all_ms / one_ms: what --all on 8
// boards costs beside one board alone).
//
// BM_PacedLink: boards on the in-process link, each connection paced as a high-speed
// USB link of its own would carry its transfers (every transfer waited for takes at
// least one 125 us microframe, 13 packets of 512 bytes each): what the workers of
// --all make of boards whose links are the bottleneck, as real ones are.
// BM_EmulatedBus: boards on the emulated bus through libusb, each on a modelled link;
// the emulation serves every board's transfers on one thread, which then bounds them.
// Run under the USB emulation preload:
//   build/plain/v7-usb-run build/plain/tools/v7ctl/bench/v7ctl_all_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Ctl.h"
#include "devlink/testing/InProcess.h"
#include "vboard/Board.h"
#include "vboard/UsbBus.h"

namespace {

constexpr int kBoards = 8;

std::string WriteFirmware(size_t size) {
  std::vector<char> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>(i * 131 + (i >> 9));
  }
  bytes[0] = 'R';
  bytes[1] = 'D';
  const std::string path =
      (std::filesystem::temp_directory_path() / "v7ctl-all-bench.bin").string();
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
  return path;
}

// A connection whose calls take as long as its transfers would on a high-speed link.
class PacedDevice : public LumoRpc::UsbDevice {
 public:
  explicit PacedDevice(LumoRpc::UsbDevice* inner) : inner_(inner) {}
  ~PacedDevice() override { inner_->Release(); }
  uint16_t GetVendorId() override { return inner_->GetVendorId(); }
  uint16_t GetProductId() override { return inner_->GetProductId(); }
  uint16_t GetDeviceRelease() override { return inner_->GetDeviceRelease(); }
  const char* GetManufacturer() override { return inner_->GetManufacturer(); }
  const char* GetProduct() override { return inner_->GetProduct(); }
  const char* GetSerialNumber() override { return inner_->GetSerialNumber(); }
  bool IsConnected() override { return inner_->IsConnected(); }
  bool Call(uint16_t command, const void* args, uint32_t argsLength, const void* data,
            uint32_t chunkLength, uint32_t chunkCount) override {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = inner_->Call(command, args, argsLength, data, chunkLength, chunkCount);
    // The request, each chunk, and the response, one after another.
    auto frames = [](uint64_t bytes) { return std::max<uint64_t>(1, (bytes / 512 + 12) / 13); };
    uint64_t microframes = frames(16 + argsLength) + frames(10 + 2 * uint64_t{GetResponseLength()});
    if (data != nullptr) {
      microframes += uint64_t{chunkCount} * frames(chunkLength);
    }
    std::this_thread::sleep_until(start + std::chrono::microseconds(125 * microframes));
    return ok;
  }
  uint32_t GetResponseLength() override { return inner_->GetResponseLength(); }
  const uint8_t* GetResponseData() override { return inner_->GetResponseData(); }
  uint16_t GetResponseStatus() override { return inner_->GetResponseStatus(); }

 private:
  LumoRpc::UsbDevice* inner_;
};

class PacedEnumerator : public LumoRpc::Enumerator {
 public:
  explicit PacedEnumerator(LumoRpc::Enumerator* inner) : inner_(inner) {}
  ~PacedEnumerator() override { inner_->Release(); }
  LumoRpc::UsbDevice* OpenDevice() override {
    LumoRpc::UsbDevice* d = inner_->OpenDevice();
    return d != nullptr ? new PacedDevice(d) : nullptr;
  }
  bool Next() override { return inner_->Next(); }
  bool IsValid() override { return inner_->IsValid(); }

 private:
  LumoRpc::Enumerator* inner_;
};

class PacedRpc : public LumoRpc {
 public:
  explicit PacedRpc(LumoRpc* inner) : inner_(inner) {}
  ~PacedRpc() override { inner_->Release(); }
  Enumerator* CreateEnumerator(uint16_t vendorId, uint16_t productId) override {
    Enumerator* e = inner_->CreateEnumerator(vendorId, productId);
    return e != nullptr ? new PacedEnumerator(e) : nullptr;
  }
  LumoProgrammer* CreateProgrammer(UsbDevice* device) override {
    return inner_->CreateProgrammer(device);
  }
  double GetTime() override { return inner_->GetTime(); }

 private:
  LumoRpc* inner_;
};

double RunMs(const std::vector<std::string>& args, const std::function<LumoRpc*()>& link) {
  std::ostringstream out;
  std::ostringstream err;
  v7ctl::Env env;
  env.openLink = link;
  env.out = &out;
  env.err = &err;
  const auto t0 = std::chrono::steady_clock::now();
  const int code = v7ctl::Run(args, env);
  const auto t1 = std::chrono::steady_clock::now();
  if (code != v7ctl::kOk) {
    std::fprintf(stderr, "v7ctl failed (%d): %s\n", code, err.str().c_str());
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// Runs --all and the 8 single uploads once per iteration and sets the counters.
void AllBesideInARow(benchmark::State& state, const std::string& file,
                     const std::function<LumoRpc*()>& link) {
  double all = 0;
  double row = 0;
  double one = 0;
  for (auto _ : state) {
    const double a = RunMs({"--all", "upload", file, "--slot", "1"}, link);
    double r = 0;
    double first = 0;
    for (int b = 1; b <= kBoards; ++b) {
      const double t = RunMs({"--board", std::to_string(b), "upload", file, "--slot", "1"}, link);
      r += t;
      first = b == 1 ? t : first;
    }
    state.SetIterationTime(a / 1000.0);
    all += a;
    row += r;
    one += first;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["all_ms"] = all / n;
  state.counters["in_a_row_ms"] = row / n;
  state.counters["one_ms"] = one / n;
  state.counters["speedup"] = row / all;
  state.counters["ratio"] = all / one;
}

vboard::BoardConfig Config(int number) {
  vboard::BoardConfig c = vboard::DefaultConfig();
  c.serial = "VB000" + std::to_string(number);
  return c;
}

void BM_PacedLink(benchmark::State& state) {
  std::vector<std::unique_ptr<vboard::Board>> boards;
  std::vector<vboard::Board*> raw;
  for (int i = 1; i <= kBoards; ++i) {
    boards.push_back(std::make_unique<vboard::Board>(Config(i)));
    raw.push_back(boards.back().get());
  }
  const std::string file = WriteFirmware(static_cast<size_t>(state.range(0)));
  AllBesideInARow(state, file, [&] { return new PacedRpc(new InProcessRpc(raw)); });
  std::filesystem::remove(file);
}
BENCHMARK(BM_PacedLink)
    ->ArgName("bytes")
    ->Arg(256 << 10)
    ->Arg(2 << 20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_EmulatedBus(benchmark::State& state) {
  vboard::UsbBus bus;
  vboard::UsbShape shape;
  shape.link = vboard::UsbLinkSpeed::High;
  for (int i = 1; i <= kBoards; ++i) {
    bus.Plug(Config(i), shape);
  }
  const std::string file = WriteFirmware(static_cast<size_t>(state.range(0)));
  AllBesideInARow(state, file, [] { return LumoRpcCreate(LUMORPC_VERSION); });
  std::filesystem::remove(file);
}
BENCHMARK(BM_EmulatedBus)
    ->ArgName("bytes")
    ->Arg(256 << 10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
