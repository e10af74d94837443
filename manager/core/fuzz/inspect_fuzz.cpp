// A chosen file of any content: its type comes from the first word alone, and every
// text of the file row ends within its field.
#include <cstdint>
#include <cstring>

#include "V7Fuzz.h"
#include "app.h"
#include "inspection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A preset's extension, so that a preset's name is taken from the file's.
  static const FuzzScratchFile file(".QVP");
  if (!file.Write(data, size)) {
    return 0;
  }
  inspection_t out;
  std::memset(&out, 0x55, sizeof out);
  inspect_path(file.Path().c_str(), &out);

  FUZZ_CHECK(out.opened);
  FUZZ_CHECK(out.size == size);
  FUZZ_CHECK(fuzz_terminated(out.type_text, sizeof out.type_text));
  FUZZ_CHECK(fuzz_terminated(out.size_text, sizeof out.size_text));
  FUZZ_CHECK(fuzz_terminated(out.name, sizeof out.name));
  FUZZ_CHECK(fuzz_terminated(out.version, sizeof out.version));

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
