// Whole-file reading and atomic replacement for the flash file, on POSIX and Windows.
// Paths are UTF-8. Errors are the system's own words, without the path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vboard::detail {

enum class ReadOutcome { Read, Missing, Failed };

// Reads all of a regular file. Missing only when there is no such file; a named pipe,
// a device or a folder is refused at once, without waiting on it.
ReadOutcome ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// Replaces the file at path by bytes, so that it holds either its old content or the
// new one, never a part: a temporary file in the same folder, flushed to disk, then
// renamed over it.
bool ReplaceWholeFile(const std::string& path, const std::vector<uint8_t>& bytes,
                      std::string* error);

}  // namespace vboard::detail
