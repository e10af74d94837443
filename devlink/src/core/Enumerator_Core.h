// The board search every backend shares: the two id filters, the forward-only
// walk over the interfaces of the board class, and Next/IsValid. A backend supplies
// how to stand on interface i and OpenDevice for the interface it stands on.
#pragma once

#include <cstdint>

#include "devlink/LumoRpc.h"

class Enumerator_Core : public LumoRpc::Enumerator {
 public:
  static constexpr uint16_t kAnyId = 0xFFFF;

  static constexpr uint32_t kSkipReasonSize = 128;

  ~Enumerator_Core() override;

  bool Next() override;
  bool IsValid() override;

  // The devices passed over so far, one line each; null past the last one.
  const char* GetSkipReason(uint32_t index) const;

 protected:
  Enumerator_Core(uint16_t vendorId, uint16_t productId)
      : vendorFilter_(vendorId), productFilter_(productId) {}

  // Moves to the next interface that opens and passes both filters. A backend's
  // constructor runs it once its own state is ready, so that a new enumerator
  // already stands on the first matching board.
  void Search();

  // Stands on interface `index` of the class; false when there is none.
  virtual bool StepTo(int32_t index) = 0;

  // The current interface: -1 before the first step.
  int32_t GetIndex() const { return index_; }
  // Whether the last step found an interface; OpenDevice gives none when it did not.
  bool HasMore() const { return more_; }

  // Notes why a device that may be a board could not be opened (cut to fit). The
  // search opens every candidate once more than the caller does, so a line that is
  // already there is not added again. Without memory for it the line is dropped.
  void AddSkipReason(const char* text);

 private:
  using SkipReason = char[kSkipReasonSize];

  uint16_t vendorFilter_;
  uint16_t productFilter_;
  int32_t index_ = -1;
  bool more_ = true;
  bool match_ = false;
  SkipReason* skipped_ = nullptr;
  uint32_t skipCount_ = 0;
  uint32_t skipCapacity_ = 0;
};
