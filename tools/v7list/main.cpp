// v7list: lists the V7 boards the device link finds, with their ranges.
#include <cstdio>
#include <vector>

#include "devlink/LumoRpc.h"

namespace {

constexpr int kMaxBoards = 32;

const char* Text(const char* s) {
  return s ? s : "(none)";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::fprintf(stderr, "Usage: %s\nLists the V7 boards attached over USB.\n", argv[0]);
    return 2;
  }
  LumoRpc* rpc = LumoRpcCreate(LUMORPC_VERSION);
  if (!rpc) {
    std::fprintf(stderr, "v7list: the USB layer could not be initialised\n");
    return 1;
  }
  LumoRpc::Enumerator* e = rpc->CreateEnumerator(0xFFFF, 0xFFFF);
  std::vector<LumoRpc::UsbDevice*> devices;
  for (; e->IsValid() && devices.size() < kMaxBoards; e->Next()) {
    if (LumoRpc::UsbDevice* d = e->OpenDevice()) {
      devices.push_back(d);
    }
  }
  const int count = static_cast<int>(devices.size());
  for (int i = 0; i < count; ++i) {
    LumoRpc::UsbDevice* d = devices[static_cast<size_t>(i)];
    std::printf("%d/%d: %s (serial %s, %04x:%04x, release %04x, by %s)\n", i + 1, count,
                Text(d->GetProduct()), Text(d->GetSerialNumber()), d->GetVendorId(),
                d->GetProductId(), d->GetDeviceRelease(), Text(d->GetManufacturer()));
    LumoRpc::LumoProgrammer* p = rpc->CreateProgrammer(d);
    if (!p) {
      std::printf("  no range table\n");
    } else {
      std::printf("  chunk words %u, %u ranges\n", p->GetChunkWords(), p->GetRangeCount());
      for (uint32_t r = 0; r < p->GetRangeCount(); ++r) {
        const LumoRpc::LumoProgrammer::RangeInfo* range = p->GetRange(static_cast<int32_t>(r));
        std::printf("  %2u: %08x-%08x kind %3u  %.16s\n", r, range->start, range->end, range->kind,
                    range->name);
      }
      p->Release();
    }
  }
  if (count == 0) {
    std::printf("No boards found.\n");
  }
  for (uint32_t i = 0; const char* reason = LumoRpcGetSkipReason(e, i); ++i) {
    std::printf("Skipped %s\n", reason);
  }
  for (LumoRpc::UsbDevice* d : devices) {
    d->Release();
  }
  e->Release();
  rpc->Release();
  return count > 0 ? 0 : 1;
}
