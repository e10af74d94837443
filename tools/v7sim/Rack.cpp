/*
 * Keeps numbered virtual boards on an emulated USB bus and carries their flash between files,
 * memory and replugged boards. Both first plugging and replugging go through Plug, which tries the
 * flash on a temporary board before the real one joins the bus. Board n has its bus id in ids_[n -
 * 1]; an unplugged board keeps that entry, because its flash is still read through the old id, and
 * replugging overwrites it.
 */
#include "Rack.h"

#include <cstdio>

namespace v7sim {

// A non-null image marks a replug: its bytes win over the file, which is then overwritten with
// them. With null the flash comes from the file, if one is configured.
bool Rack::Plug(int number, const std::vector<uint8_t>* image, std::string* error) {
  if (number > kMaxBoards) {
    *error = "at most 32 boards";
    return false;
  }
  vboard::BoardConfig config = BoardFor(options_, number);
  config.onFlashSaveFailed = [](const std::string& why) {
    std::fprintf(stderr, "v7sim: %s\n", why.c_str());
  };
  std::string path;
  if (options_.flash) {
    // Without %d a second board would write to the first one's file.
    if (number > 1 && options_.flash->find("%d") == std::string::npos) {
      *error = "--flash needs %d in the file name for a second board";
      return false;
    }
    path = WithNumber(*options_.flash, number);
  }
  std::vector<uint8_t> flash = image ? *image : std::vector<uint8_t>();
  if (!path.empty()) {
    // Tried on a board of its own first, so that a refused file plugs nothing; written
    // at once, so that a folder that cannot be written is found now.
    vboard::Board probe(config);
    if (image ? !probe.RestoreFlash(flash, error)
              : probe.LoadFlash(path, error) == vboard::FlashLoad::Refused) {
      return false;
    }
    if (!probe.SaveFlash(path, error)) {
      return false;
    }
    flash = probe.FlashImage();
  }
  vboard::UsbShape shape;
  shape.link = options_.link;
  const int id = bus_.Plug(config, shape);
  bool restored = true;
  bus_.WithBoard(id, [&](vboard::Board& b) {
    restored = flash.empty() || b.RestoreFlash(flash, error);
    if (!path.empty()) {
      b.KeepFlashIn(path);
    }
  });
  // Numbers must arrive without gaps: with two ids, number 3 appends and number 2 replaces entry
  // 1.
  if (static_cast<size_t>(number) > ids_.size()) {
    ids_.push_back(id);
  } else {
    ids_[static_cast<size_t>(number - 1)] = id;
  }
  return restored;
}

bool Rack::PlugAll(std::string* error) {
  for (int n = 1; n <= options_.boards; ++n) {
    if (!Plug(n, nullptr, error)) {
      return false;
    }
  }
  return true;
}

int Rack::PlugOne(std::string* error, std::string* warning) {
  // The flash is copied out of the unplugged board first, so the new board under the same number
  // starts with it.
  for (size_t i = 0; i < ids_.size(); ++i) {
    if (!bus_.IsPlugged(ids_[i])) {
      std::vector<uint8_t> image;
      bus_.WithBoard(ids_[i], [&](vboard::Board& b) { image = b.FlashImage(); });
      const int number = static_cast<int>(i + 1);
      return Plug(number, &image, error) ? number : 0;
    }
  }
  const int number = Count() + 1;
  if (!Plug(number, nullptr, error)) {
    return 0;
  }
  *warning = DuplicateSerial(options_, number);
  return number;
}

int Rack::UnplugOne(std::string* error) {
  // With three boards and board 3 already out, this takes board 2.
  for (int n = Count(); n >= 1; --n) {
    const int id = ids_[static_cast<size_t>(n - 1)];
    if (bus_.IsPlugged(id)) {
      bus_.Unplug(id);
      // Cleared first, so that text left here after the save means the save failed.
      error->clear();
      if (options_.flash) {
        const std::string path = WithNumber(*options_.flash, n);
        bus_.WithBoard(id, [&](vboard::Board& b) { b.SaveFlash(path, error); });
      }
      return n;
    }
  }
  error->clear();
  return 0;
}

bool Rack::SaveAll(std::string* error) {
  if (!options_.flash) {
    return true;
  }
  for (int n = 1; n <= Count(); ++n) {
    const std::string path = WithNumber(*options_.flash, n);
    bool saved = false;
    WithBoard(n, [&](vboard::Board& b) { saved = b.SaveFlash(path, error); });
    // Stops at the first failure; boards with higher numbers are not saved by this call.
    if (!saved) {
      return false;
    }
  }
  return true;
}

void Rack::WithBoard(int number, const std::function<void(vboard::Board&)>& fn) {
  bus_.WithBoard(ids_.at(static_cast<size_t>(number - 1)), fn);
}

}  // namespace v7sim
