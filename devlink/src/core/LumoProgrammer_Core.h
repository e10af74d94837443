// The programmer: the board's range table and the commands of a write sequence.
#pragma once

#include <cstdint>

#include "core/LumoRpcCore.h"

class LumoRpcCore::LumoProgrammer_Core : public LumoRpc::LumoProgrammer {
 public:
  class RangeInfo_Core;

  // Reads the range table with CMD_PROG_INFO; null when the call fails or the table
  // is empty, of an unknown layout or not the size its header announces.
  static LumoProgrammer_Core* Create(UsbDevice* device);
  ~LumoProgrammer_Core() override;

  uint32_t GetChunkWords() override { return chunkWords_; }
  uint32_t GetRangeCount() override { return rangeCount_; }
  RangeInfo* GetRange(int32_t index) override;
  bool Finish() override;

  UsbDevice* GetDevice() const { return device_; }

 private:
  LumoProgrammer_Core(UsbDevice* device, uint32_t chunkWords, uint32_t rangeCount);

  uint32_t chunkWords_;
  uint32_t rangeCount_;
  UsbDevice* device_;  // not retained: the caller keeps it alive
  RangeInfo_Core* ranges_ = nullptr;
};

class LumoRpcCore::LumoProgrammer_Core::RangeInfo_Core : public LumoRpc::LumoProgrammer::RangeInfo {
 public:
  RangeInfo_Core() = default;

  bool Begin(uint32_t address) override;
  bool Write(const void* data, uint32_t wordsPerChunk, uint32_t chunkCount) override;
  bool End() override;
  bool Finish() override { return programmer_->Finish(); }
  uint32_t GetChunkWords() override { return programmer_->GetChunkWords(); }

 private:
  friend class LumoProgrammer_Core;
  LumoProgrammer_Core* programmer_ = nullptr;
};
