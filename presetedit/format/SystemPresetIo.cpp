#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "PresetFormat.h"

#ifndef O_BINARY
#define O_BINARY 0  // POSIX makes no text-mode translation
#endif

namespace qvp {
namespace {

class SystemIo final : public PresetIo {
 public:
  int OpenForWrite(const std::string& path) override {
    // No O_TRUNC: a shorter preset saved over a longer file keeps the old tail, which
    // readers ignore after the end record.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_BINARY, 0666);
  }
  int OpenForRead(const std::string& path) override {
    return ::open(path.c_str(), O_RDONLY | O_BINARY);
  }
  long Write(int fd, const void* data, unsigned long length) override {
    return static_cast<long>(::write(fd, data, length));
  }
  long Read(int fd, void* data, unsigned long length) override {
    return static_cast<long>(::read(fd, data, length));
  }
  void Close(int fd) override { ::close(fd); }
};

}  // namespace

PresetIo& SystemPresetIo() {
  static SystemIo io;
  return io;
}

}  // namespace qvp
