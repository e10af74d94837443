// Helpers of the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// A broken expectation: say which one and abort, so that libFuzzer and the replay
// driver both record the input as a crash.
#define FUZZ_CHECK(condition)                                                       \
  do {                                                                              \
    if (!(condition)) {                                                             \
      std::fprintf(stderr, "%s:%d: expected %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

inline volatile unsigned fuzz_sink;

// Reads every byte so that the address sanitizer sees an over-read, and keeps the
// compiler from dropping the reads.
inline void fuzz_touch(const void* data, size_t size) {
  const volatile unsigned char* p = static_cast<const volatile unsigned char*>(data);
  unsigned sum = 0;
  for (size_t i = 0; i < size; ++i) {
    sum += p[i];
  }
  fuzz_sink = sum;
}

// True when a text field holds its terminating NUL.
inline bool fuzz_terminated(const char* text, size_t field) {
  return std::memchr(text, 0, field) != nullptr;
}

inline std::vector<uint8_t> fuzz_read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One scratch file per process for targets that parse files, rewritten for every
// input and removed at exit.
class FuzzScratchFile {
 public:
  explicit FuzzScratchFile(const std::string& extension) {
    std::random_device random;
    base_ = "v7-fuzz-" + std::to_string(random()) + "-" + std::to_string(random());
    path_ = (std::filesystem::temp_directory_path() / (base_ + extension)).string();
  }
  ~FuzzScratchFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  FuzzScratchFile(const FuzzScratchFile&) = delete;
  FuzzScratchFile& operator=(const FuzzScratchFile&) = delete;

  bool Write(const uint8_t* data, size_t size) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    return !out.fail();
  }
  const std::string& Path() const { return path_; }
  // The file's name without its extension.
  const std::string& Base() const { return base_; }

 private:
  std::string base_;
  std::string path_;
};
