// The file service on the platform's own calls, each platform's behind the seam of
// file_t. Errors are mapped to the service's codes here and nowhere else.
#include "file_service.h"

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace {

void set_code(uint32_t* code, uint32_t value) {
  if (code != nullptr) {
    *code = value;
  }
}

}  // namespace

#ifdef _WIN32

namespace {

uint32_t map_error(DWORD error) {
  switch (error) {
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_DIRECTORY:
      return FILE_NO_PATH;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return FILE_NO_FILE;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return FILE_NAME_TOO_LONG;
    case ERROR_ACCESS_DENIED:
      return FILE_NO_ACCESS;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return FILE_LOCKED;
    case ERROR_NEGATIVE_SEEK:
      return FILE_SEEK_NEGATIVE;
    default:
      return FILE_OTHER;
  }
}

class windows_file final : public file_t {
 public:
  explicit windows_file(HANDLE handle) : handle_(handle) {}
  ~windows_file() override { CloseHandle(handle_); }

  bool size(uint64_t* size, uint32_t* code) override {
    LARGE_INTEGER value;
    if (!GetFileSizeEx(handle_, &value)) {
      *code = map_error(GetLastError());
      return false;
    }
    *size = static_cast<uint64_t>(value.QuadPart);
    return true;
  }

  bool read_some(uint8_t* buffer, uint32_t n, uint32_t* got, uint32_t* code) override {
    DWORD count = 0;
    if (!ReadFile(handle_, buffer, n, &count, nullptr)) {
      *code = map_error(GetLastError());
      return false;
    }
    *got = count;
    return true;
  }

  bool seek_to(int64_t offset, uint32_t* code) override {
    LARGE_INTEGER to;
    to.QuadPart = offset;
    if (!SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN)) {
      *code = map_error(GetLastError());
      return false;
    }
    return true;
  }

 private:
  HANDLE handle_;
};

// The longest part of the path between separators.
size_t longest_name(const std::wstring& path) {
  size_t longest = 0;
  size_t run = 0;
  for (wchar_t c : path) {
    run = c == L'\\' || c == L'/' ? 0 : run + 1;
    longest = run > longest ? run : longest;
  }
  return longest;
}

}  // namespace

file_t* system_file_open(const char* path, uint32_t* code) {
  int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (length <= 0) {
    set_code(code, FILE_NO_FILE);
    return nullptr;
  }
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide.data(), length);
  wide.resize(static_cast<size_t>(length - 1));
  // What the system's calls cannot open, whatever error a given version reports for
  // it: a path of MAX_PATH characters or more, or a name longer than 255.
  if (wide.size() >= MAX_PATH || longest_name(wide) > 255) {
    set_code(code, FILE_NAME_TOO_LONG);
    return nullptr;
  }
  // No sharing: nobody else may open the file until it is closed.
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    set_code(code, map_error(GetLastError()));
    return nullptr;
  }
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    set_code(code, FILE_NO_ACCESS);
    return nullptr;
  }
  set_code(code, FILE_SUCCESS);
  return new windows_file(handle);
}

#else

namespace {

// ENOENT covers both a missing file and a missing directory on the way to it.
uint32_t missing_code(const char* path) {
  std::string dir(path);
  size_t slash = dir.find_last_of('/');
  if (slash == std::string::npos) {
    return FILE_NO_FILE;
  }
  dir.resize(slash == 0 ? 1 : slash);
  struct stat info;
  if (stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return FILE_NO_FILE;
  }
  return FILE_NO_PATH;
}

uint32_t map_errno(int error) {
  switch (error) {
    case ENOTDIR:
      return FILE_NO_PATH;
    case ENOENT:
      return FILE_NO_FILE;
    case ENAMETOOLONG:
      return FILE_NAME_TOO_LONG;
    case EACCES:
    case EPERM:
    case EISDIR:
      return FILE_NO_ACCESS;
    case EWOULDBLOCK:
      return FILE_LOCKED;
    default:
      return FILE_OTHER;
  }
}

class posix_file final : public file_t {
 public:
  explicit posix_file(int fd) : fd_(fd) {}
  ~posix_file() override { close(fd_); }

  bool size(uint64_t* size, uint32_t* code) override {
    struct stat info;
    if (fstat(fd_, &info) != 0) {
      *code = map_errno(errno);
      return false;
    }
    *size = static_cast<uint64_t>(info.st_size);
    return true;
  }

  bool read_some(uint8_t* buffer, uint32_t n, uint32_t* got, uint32_t* code) override {
    ssize_t count;
    do {
      count = read(fd_, buffer, n);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
      *code = map_errno(errno);
      return false;
    }
    *got = static_cast<uint32_t>(count);
    return true;
  }

  bool seek_to(int64_t offset, uint32_t* code) override {
    if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
      *code = errno == EINVAL ? FILE_SEEK_NEGATIVE : map_errno(errno);
      return false;
    }
    return true;
  }

 private:
  int fd_;
};

}  // namespace

file_t* system_file_open(const char* path, uint32_t* code) {
  // Non-blocking so that a FIFO cannot stall the open; refused below anyway.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    int error = errno;
    set_code(code, error == ENOENT ? missing_code(path) : map_errno(error));
    return nullptr;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    set_code(code, FILE_NO_ACCESS);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Held exclusively, as long as it is open. A file system without locks still gives
  // the file; only another holder refuses it.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    close(fd);
    set_code(code, FILE_LOCKED);
    return nullptr;
  }
  set_code(code, FILE_SUCCESS);
  return new posix_file(fd);
}

#endif

namespace {

file_opener& opener() {
  static file_opener replaced;
  return replaced;
}

}  // namespace

void set_file_opener(file_opener replacement) {
  opener() = std::move(replacement);
}

file_t* file_open_read(const char* path, uint32_t* code) {
  if (opener()) {
    return opener()(path, code);
  }
  return system_file_open(path, code);
}

bool file_size(file_t* file, uint64_t* size, uint32_t* code) {
  uint32_t result = FILE_SUCCESS;
  const bool ok = file->size(size, &result);
  set_code(code, ok ? FILE_SUCCESS : result);
  return ok;
}

void file_close(file_t** file) {
  if (file != nullptr) {
    delete *file;
    *file = nullptr;
  }
}

// Fills as much of the buffer as the file holds, so that a short read from the
// system never shifts the data that follows.
bool file_read(file_t* file, void* buffer, uint32_t n, uint32_t* delivered, uint32_t* code) {
  uint32_t total = 0;
  uint32_t result = FILE_SUCCESS;
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (total < n) {
    uint32_t got = 0;
    if (!file->read_some(bytes + total, n - total, &got, &result) || got == 0) {
      break;
    }
    total += got;
  }
  if (delivered != nullptr) {
    *delivered = total;
  }
  // Bytes that came before an error are delivered; the error shows on the next read.
  set_code(code, total > 0 ? FILE_SUCCESS : result);
  return total > 0;
}

bool file_seek(file_t* file, int64_t offset, uint32_t* code) {
  uint32_t result = FILE_SUCCESS;
  if (offset < 0) {
    result = FILE_SEEK_NEGATIVE;
  } else {
    file->seek_to(offset, &result);
  }
  set_code(code, result);
  return result == FILE_SUCCESS;
}
