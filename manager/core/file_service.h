// The file service: open a file for reading by its UTF-8 path, held exclusively until
// it is closed, query its size, read, seek from the start. Every failure carries one of
// the codes below; operating-system errors are mapped to them once, here.
#pragma once

#include <cstdint>

inline constexpr uint32_t FILE_NO_PATH = 2;  // a directory of the path is missing
inline constexpr uint32_t FILE_NO_FILE = 3;  // no such file, or an invalid name
inline constexpr uint32_t FILE_NAME_TOO_LONG = 4;
inline constexpr uint32_t FILE_NO_ACCESS = 7;       // also a directory or another non-file
inline constexpr uint32_t FILE_LOCKED = 8;          // held by another program
inline constexpr uint32_t FILE_SEEK_NEGATIVE = 10;  // seek before the start
inline constexpr uint32_t FILE_OTHER = 11;
inline constexpr uint32_t FILE_SUCCESS = 12;  // same value as FILE_OK in app.h

struct file_t;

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
