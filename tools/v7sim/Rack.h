// The boards v7sim keeps on the bus, by their number (from 1): each keeps its serial
// and its flash when it is unplugged and plugged in again.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "SimOptions.h"
#include "vboard/UsbBus.h"

namespace v7sim {

class Rack {
 public:
  Rack(vboard::UsbBus& bus, const Options& options) : bus_(bus), options_(options) {}

  // Plugs the boards the options ask for. A flash file is loaded when it exists (only a
  // missing one counts as new) and written at once, so that a folder that cannot be
  // written is found now; false with the reason, and nothing is overwritten.
  bool PlugAll(std::string* error);
  // Plugs the lowest-numbered unplugged board back in, or else one more board; its
  // number, or 0 with the reason. *warning tells of a serial another board has.
  int PlugOne(std::string* error, std::string* warning);
  // Unplugs the highest-numbered board still plugged and saves its flash; its number
  // (with *error set when the save failed), or 0 when none is left.
  int UnplugOne(std::string* error);
  // Saves every board's flash file (also of boards unplugged meanwhile); false with a
  // message for the first that fails.
  bool SaveAll(std::string* error);

  // Runs fn on board `number` (from 1) under the bus lock.
  void WithBoard(int number, const std::function<void(vboard::Board&)>& fn);
  int Count() const { return static_cast<int>(ids_.size()); }

 private:
  bool Plug(int number, const std::vector<uint8_t>* image, std::string* error);

  vboard::UsbBus& bus_;
  const Options& options_;
  std::vector<int> ids_;  // bus id of board number i + 1
};

}  // namespace v7sim
