// The file service: open a file for reading by its UTF-8 path, held exclusively until
// it is closed, query its size, read, seek from the start. Every failure carries one of
// the codes below; operating-system errors are mapped to them once, in the platform's
// implementation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

inline constexpr uint32_t FILE_NO_PATH = 2;  // a directory of the path is missing
inline constexpr uint32_t FILE_NO_FILE = 3;  // no such file, or an invalid name
inline constexpr uint32_t FILE_NAME_TOO_LONG = 4;
inline constexpr uint32_t FILE_NO_ACCESS = 7;       // also a directory or another non-file
inline constexpr uint32_t FILE_LOCKED = 8;          // held by another program
inline constexpr uint32_t FILE_SEEK_NEGATIVE = 10;  // seek before the start
inline constexpr uint32_t FILE_OTHER = 11;
inline constexpr uint32_t FILE_SUCCESS = 12;  // same value as FILE_OK in transfer.h

// An open file: the seam between the service and the system's calls. The POSIX and
// the Windows implementations sit behind it, and a test can put one in front of them
// that fails where it wants. Destroying it closes the file.
struct file_t {
  virtual ~file_t() = default;
  // Bytes in the file.
  virtual bool size(uint64_t* size, uint32_t* code) = 0;
  // One system read at the current position: *got 0 at the end of the file.
  virtual bool read_some(uint8_t* buffer, uint32_t n, uint32_t* got, uint32_t* code) = 0;
  // To an absolute offset of at least 0; beyond the end is allowed.
  virtual bool seek_to(int64_t offset, uint32_t* code) = 0;
};

// Null on failure, with *code set; *code is FILE_SUCCESS otherwise. `code` may be null.
file_t* file_open_read(const char* path, uint32_t* code);
bool file_size(file_t* file, uint64_t* size, uint32_t* code);
// Reads up to n bytes at the current position. True only when more than 0 bytes came;
// at the end of the file it returns false with *code FILE_SUCCESS.
bool file_read(file_t* file, void* buffer, uint32_t n, uint32_t* delivered, uint32_t* code);
// Absolute position; beyond the end is allowed, before the start is FILE_SEEK_NEGATIVE.
bool file_seek(file_t* file, int64_t offset, uint32_t* code);
// Closes and clears *file; null is allowed.
void file_close(file_t** file);

// An open file that closes itself on every way out of its scope.
using file_holder = std::unique_ptr<file_t>;

// The system's own open, which file_open_read uses unless a test replaced it.
file_t* system_file_open(const char* path, uint32_t* code);
// Replaces how file_open_read opens files (for tests: wrap system_file_open's file in
// one that fails); an empty function restores the system's.
using file_opener = std::function<file_t*(const char* path, uint32_t* code)>;
void set_file_opener(file_opener opener);
