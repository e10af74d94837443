// Boards of a whole configuration (ranges, firmware strings, request hooks) for tests
// of programs above the device link, and the flash faults they set.
#include "StandInHub.h"

using namespace standin;

int StandIn_AddConfiguredBoard(const StandInBoardShape* shape, const vboard::BoardConfig& config) {
  const HubLock lock(HubMutex());
  const int index = StandIn_AddBoard(shape);
  vboard::BoardConfig own = config;
  own.vendorId = shape->vendorId;
  own.productId = shape->productId;
  own.deviceRelease = shape->deviceRelease;
  BoardAt(index)->board = std::make_unique<vboard::Board>(std::move(own));
  return index;
}

extern "C" void StandIn_CorruptRange(int board, uint32_t range, uint32_t offset) {
  const HubLock lock(HubMutex());
  if (Board* b = BoardAt(board)) {
    b->board->CorruptRange(range, offset);
  }
}
