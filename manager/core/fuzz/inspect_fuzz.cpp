// A chosen file of any content: its type comes from the first word alone, and every
// text of the file row ends within its field.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "V7FuzzCheck.h"
#include "app.h"

namespace {

// One scratch file per process, rewritten for every input and removed at exit. Its
// extension is a preset's, so a preset's name is taken from it.
class ScratchFile {
 public:
  ScratchFile() {
    std::random_device random;
    base_ = "v7-inspect-fuzz-" + std::to_string(random());
    path_ = (std::filesystem::temp_directory_path() / (base_ + ".QVP")).string();
  }
  ~ScratchFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  bool Write(const uint8_t* data, size_t size) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
  }
  const std::string& Path() const { return path_; }
  const std::string& Base() const { return base_; }

 private:
  std::string base_;
  std::string path_;
};

bool Terminated(const char* text, size_t field) {
  return std::memchr(text, 0, field) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ScratchFile file;
  if (!file.Write(data, size)) {
    return 0;
  }
  inspection_t out;
  std::memset(&out, 0x55, sizeof out);
  inspect_path(file.Path().c_str(), &out);

  FUZZ_CHECK(out.opened);
  FUZZ_CHECK(out.size == size);
  FUZZ_CHECK(Terminated(out.type_text, sizeof out.type_text));
  FUZZ_CHECK(Terminated(out.size_text, sizeof out.size_text));
  FUZZ_CHECK(Terminated(out.name, sizeof out.name));
  FUZZ_CHECK(Terminated(out.version, sizeof out.version));

  const uint16_t word = size >= 2 ? static_cast<uint16_t>(data[0] | (data[1] << 8)) : 0;
  switch (word) {
    case 0x4452:
      FUZZ_CHECK(out.type == TYPE_FIRMWARE);
      break;
    case 0x6142:
      FUZZ_CHECK(out.type == TYPE_SOUNDBANK);
      break;
    case PRESET_HEADER_PARAM:
      FUZZ_CHECK(out.type == TYPE_PRESET);
      FUZZ_CHECK(file.Base() == out.name);
      break;
    default:
      FUZZ_CHECK(out.type == TYPE_NONE);
      FUZZ_CHECK(std::strcmp(out.type_text, "Unknown") == 0);
      break;
  }
  return 0;
}
