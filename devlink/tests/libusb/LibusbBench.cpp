// Upload-shaped traffic (Begin, blocks of 32 chunks, End, Finish) through the libusb
// backend, beside the same bytes as plain libusb bulk transfers on the same emulated
// board. The ratio of the two is what our layers cost. Run it through the preload:
//   build/plain/v7-usb-run build/plain/devlink/src/libusb/tests/devlink_libusb_bench
#include <benchmark/benchmark.h>
#include <libusb.h>

#include <algorithm>
#include <vector>

#include "devlink/LumoRpc.h"
#include "vboard/UsbBus.h"

namespace {

constexpr uint32_t kBlocks = 8;
constexpr uint32_t kChunks = 32;

// The bus and its board are function statics: the first call plugs the board in, and later calls
// return the same bus. Both benchmarks call this before they enumerate, or they would find nothing
// to open.
vboard::UsbBus& Bus() {
  static vboard::UsbBus bus;
  static const int id = bus.Plug(vboard::DefaultConfig());
  (void)id;
  return bus;
}

// chunkWords counts 16-bit words, so the byte size is twice that.
uint32_t ChunkBytes() {
  return 2u * vboard::DefaultConfig().chunkWords;
}
uint32_t SoundbankStart() {
  return vboard::DefaultConfig().ranges[1].start;
}

// One block is kChunks chunks end to end. The factor 13 is odd, so all 256 byte values appear
// before the pattern repeats; i = 20 gives 260, stored as 4.
std::vector<uint8_t> Block() {
  std::vector<uint8_t> block(kChunks * ChunkBytes());
  for (size_t i = 0; i < block.size(); ++i) {
    block[i] = static_cast<uint8_t>(i * 13);
  }
  return block;
}

void BM_UploadThroughDeviceLink(benchmark::State& state) {
  Bus();
  LumoRpc* rpc = LumoRpcCreate(LUMORPC_VERSION);
  LumoRpc::Enumerator* e = rpc->CreateEnumerator(0xFFFF, 0xFFFF);
  LumoRpc::UsbDevice* d = e->OpenDevice();
  // A null device skips CreateProgrammer, so one check of p covers both a missing board and a
  // refused programmer.
  LumoRpc::LumoProgrammer* p = d ? rpc->CreateProgrammer(d) : nullptr;
  if (!p) {
    state.SkipWithError("no board on the emulated bus (run through v7-usb-run)");
  } else {
    LumoRpc::LumoProgrammer::RangeInfo* range = p->GetRange(1);
    const std::vector<uint8_t> block = Block();
    for (auto _ : state) {
      bool ok = range->Begin(range->start);
      for (uint32_t b = 0; b < kBlocks; ++b) {
        // The call stands left of && so that it runs even after an earlier failure. An iteration
        // thus makes its full set of calls, and the result is looked at once, after Finish.
        ok = range->Write(block.data(), p->GetChunkWords(), kChunks) && ok;
      }
      ok = range->End() && ok;
      ok = range->Finish() && ok;
      if (!ok) {
        state.SkipWithError("a call failed");
        break;
      }
    }
    // Only block payload is counted, not frames or responses. The plain benchmark counts the same
    // way, which keeps the two rates comparable.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlocks * block.size());
    p->Release();
  }
  // The objects are released in the reverse order of their creation, and d can be null when no
  // board was opened.
  if (d) {
    d->Release();
  }
  e->Release();
  rpc->Release();
}

// One request frame: magic, chunk length and count, command, argument words, args.
std::vector<uint8_t> Frame(uint16_t command, uint16_t chunkLength, uint16_t chunkCount,
                           const std::vector<uint8_t>& args = {}) {
  // The header takes 16 bytes and the arguments follow it. Bytes 12 to 15 are not written below
  // and stay zero.
  std::vector<uint8_t> f(16 + args.size(), 0);
  const uint8_t magic[4] = {'B', 'U', 'b', 'u'};
  std::copy(magic, magic + 4, f.begin());
  // Stores the low byte first, so 0x1002 becomes 02 10.
  auto put16 = [&](size_t at, size_t v) {
    f[at] = static_cast<uint8_t>(v);
    f[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  put16(4, chunkLength);
  put16(6, chunkCount);
  put16(8, command);
  // The count is in 16-bit words: the four address bytes of Begin give 2.
  put16(10, args.size() / 2);
  std::copy(args.begin(), args.end(), f.begin() + 16);
  return f;
}

void BM_UploadPlainLibusb(benchmark::State& state) {
  Bus();
  libusb_context* ctx = nullptr;
  libusb_init(&ctx);
  libusb_device_handle* h = nullptr;
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(ctx, &list);
  // Takes the first device that opens. An error count from libusb is negative, so the loop body
  // does not run and h stays null.
  for (ssize_t i = 0; i < n && !h; ++i) {
    if (libusb_open(list[i], &h) != 0) {
      h = nullptr;
    }
  }
  // The 1 also drops the list's device references; an open handle keeps its own reference, so h
  // outlives the list.
  libusb_free_device_list(list, 1);
  if (!h || libusb_claim_interface(h, 0) != 0) {
    state.SkipWithError("no board on the emulated bus (run through v7-usb-run)");
  } else {
    const uint32_t start = SoundbankStart();
    // The address goes out lowest byte first: 0x00120000 is sent as 00 00 12 00.
    const std::vector<uint8_t> begin =
        Frame(CMD_PROG_BEGIN, 0, 0,
              {static_cast<uint8_t>(start), static_cast<uint8_t>(start >> 8),
               static_cast<uint8_t>(start >> 16), static_cast<uint8_t>(start >> 24)});
    const std::vector<uint8_t> write =
        Frame(CMD_PROG_WRITE, static_cast<uint16_t>(ChunkBytes()), kChunks);
    const std::vector<uint8_t> end = Frame(CMD_PROG_END, 0, 0);
    const std::vector<uint8_t> finish = Frame(CMD_PROG_FINISH, 0, 0);
    std::vector<uint8_t> block = Block();
    uint8_t response[512];
    int done = 0;
    // One command: the frame to endpoint 0x02, then the chunks if data is given, then one read
    // from endpoint 0x81. Success means that every transfer returned 0; the response bytes are not
    // examined. The timeout of 0 makes libusb wait without limit.
    auto exchange = [&](const std::vector<uint8_t>& frame, uint8_t* data) {
      // libusb takes a non-const buffer for both directions, but an OUT transfer only reads it.
      bool ok = libusb_bulk_transfer(h, 0x02, const_cast<uint8_t*>(frame.data()),
                                     static_cast<int>(frame.size()), &done, 0) == 0;
      for (uint32_t c = 0; data && c < kChunks; ++c) {
        ok = libusb_bulk_transfer(h, 0x02, data + c * ChunkBytes(), static_cast<int>(ChunkBytes()),
                                  &done, 0) == 0 &&
             ok;
      }
      return libusb_bulk_transfer(h, 0x81, response, sizeof response, &done, 0) == 0 && ok;
    };
    // An iteration makes 278 transfers: 2 each for begin, end and finish, and 8 times 34 for the
    // blocks (frame, 32 chunks, response).
    for (auto _ : state) {
      bool ok = exchange(begin, nullptr);
      for (uint32_t b = 0; b < kBlocks; ++b) {
        ok = exchange(write, block.data()) && ok;
      }
      ok = exchange(end, nullptr) && ok;
      ok = exchange(finish, nullptr) && ok;
      if (!ok) {
        state.SkipWithError("a transfer failed");
        break;
      }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlocks * block.size());
    libusb_release_interface(h, 0);
  }
  // Also reached when the claim failed, where the handle is open but there is no interface to
  // release.
  if (h) {
    libusb_close(h);
  }
  libusb_exit(ctx);
}

BENCHMARK(BM_UploadPlainLibusb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadThroughDeviceLink)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
