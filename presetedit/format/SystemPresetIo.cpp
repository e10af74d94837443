#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "PresetFormat.h"

#ifndef O_BINARY
#define O_BINARY 0  // POSIX makes no text-mode translation
#endif

namespace qvp {
namespace {

constexpr const char* kFolder = "is a folder, not a preset file";
constexpr const char* kNotRegular = "is not a regular file (a named pipe or a device)";

#ifdef _WIN32

std::wstring Widen(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) {
    return {};
  }
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                      wide.data(), n);
  return wide;
}

#endif

class SystemIo final : public PresetIo {
 public:
  int OpenForWrite(const std::string& path) override {
    // Emptied: a shorter preset saved over a longer file would otherwise keep the old
    // tail, which a board's slot would then receive with the preset. A file that is not a
    // regular one is refused before anything is emptied (see Open).
    return Open(path, O_WRONLY | O_CREAT, true);
  }
  int OpenForRead(const std::string& path) override { return Open(path, O_RDONLY, false); }
  long Write(int fd, const void* data, unsigned long length) override {
    return Done(static_cast<long>(::write(fd, data, static_cast<unsigned>(length))));
  }
  long Read(int fd, void* data, unsigned long length) override {
    return Done(static_cast<long>(::read(fd, data, static_cast<unsigned>(length))));
  }
  void Close(int fd) override { ::close(fd); }
  std::string LastError() const override {
    return reason_ ? std::string(reason_) : std::string(std::strerror(errno_));
  }

 private:
  long Done(long result) {
    reason_ = nullptr;
    errno_ = errno;
    return result;
  }

  int Refuse(const char* reason) {
    reason_ = reason;
    return -1;
  }

#ifdef _WIN32
  int Open(const std::string& path, int flags, bool truncate) {
    reason_ = nullptr;
    const std::wstring wide = Widen(path);
    if (wide.empty()) {
      errno_ = ENOENT;
      return -1;
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return Refuse(kFolder);
    }
    const int fd = ::_wopen(wide.c_str(), flags | O_BINARY, _S_IREAD | _S_IWRITE);
    errno_ = errno;
    if (fd < 0) {
      return -1;
    }
    // Devices (NUL, CON, COM1) and pipes open like files; reading them could wait for ever.
    if (GetFileType(reinterpret_cast<HANDLE>(::_get_osfhandle(fd))) != FILE_TYPE_DISK) {
      ::close(fd);
      return Refuse(kNotRegular);
    }
    if (truncate && ::_chsize_s(fd, 0) != 0) {
      errno_ = errno;
      ::close(fd);
      return -1;
    }
    return fd;
  }
#else
  int Open(const std::string& path, int flags, bool truncate) {
    reason_ = nullptr;
    // Non-blocking, so that a named pipe without a writer (or reader) does not hold the
    // open; the flag is cleared once the file is known to be a regular one.
    const int fd = ::open(path.c_str(), flags | O_BINARY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    errno_ = errno;
    struct stat st {};
    if (fd < 0) {
      // A pipe opened for writing without a reader fails (ENXIO), a folder opened for
      // writing too (EISDIR): say what the name is rather than the bare error.
      if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        return Refuse(S_ISDIR(st.st_mode) ? kFolder : kNotRegular);
      }
      return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return Refuse(S_ISDIR(st.st_mode) ? kFolder : kNotRegular);
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) < 0 ||
        (truncate && ::ftruncate(fd, 0) != 0)) {
      errno_ = errno;
      ::close(fd);
      return -1;
    }
    return fd;
  }
#endif

  const char* reason_ = nullptr;
  int errno_ = 0;
};

}  // namespace

PresetIo& SystemPresetIo() {
  static SystemIo io;
  return io;
}

}  // namespace qvp
