/*
 * Reads and replaces whole files, with one implementation for Windows and one for POSIX systems
 * behind the same two functions. Both turn away folders, devices and pipes with a phrase the
 * caller can put after the path. A replacement is written to a temporary file in the target's
 * folder, flushed and then moved over the target, so a failed write leaves the old contents in
 * place. On failure the temporary file is removed and `error` holds the reason.
 */
#include "FileIo.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <algorithm>
#include <atomic>
#include <filesystem>

namespace vboard::detail {
namespace {

#ifdef _WIN32

// The system allocates the message buffer, so it has to be released with LocalFree, which accepts
// null if no text was found.
std::string SystemText(DWORD code) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = n > 0 && text ? std::string(text, n) : "error " + std::to_string(code);
  LocalFree(text);
  // System messages end in a period and a line break; "Access is denied.\r\n" is trimmed so that
  // it fits inside a longer message.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) {
    out.pop_back();
  }
  return out;
}

// The first call checks the text and measures it, the second converts. With length -1 the count
// includes the terminator: "ab" gives 3, and the final resize brings the string back to 2.
bool Wide(const std::string& utf8, std::wstring* out, std::string* error) {
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, nullptr, 0);
  if (n <= 0) {
    *error = "the path is not valid UTF-8";
    return false;
  }
  out->assign(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, out->data(), n);
  out->resize(static_cast<size_t>(n - 1));
  return true;
}

#else

std::string SystemText(int code) {
  return std::strerror(code);
}

// Returns null for a regular file, otherwise the reason as a phrase without a subject.
const char* NotRegular(mode_t mode) {
  if (S_ISDIR(mode)) {
    return "is a folder, not a file";
  }
  if (S_ISFIFO(mode)) {
    return "is a named pipe, not a file";
  }
  if (S_ISCHR(mode) || S_ISBLK(mode)) {
    return "is a device, not a file";
  }
  if (S_ISSOCK(mode)) {
    return "is a socket, not a file";
  }
  return S_ISREG(mode) ? nullptr : "is not a regular file";
}

// write may take fewer bytes than asked, so the loop moves on by what was accepted. A call
// interrupted by a signal is repeated; on another error errno is left for the caller.
bool WriteAll(int fd, const uint8_t* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

#endif

}  // namespace

#ifdef _WIN32

ReadOutcome ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes,
                          std::string* error) {
  std::wstring wpath;
  if (!Wide(path, &wpath, error)) {
    return ReadOutcome::Failed;
  }
  // Asked beforehand because opening a folder this way fails with a plain access error, which
  // would hide the real reason.
  const DWORD attributes = GetFileAttributesW(wpath.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *error = "is a folder, not a file";
    return ReadOutcome::Failed;
  }
  // While the file is being read, others may read, rename or delete it, but not write to it.
  HANDLE h = CreateFileW(wpath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A missing folder, or a file where a folder should be, is not a missing file.
    if (code == ERROR_FILE_NOT_FOUND) {
      return ReadOutcome::Missing;
    }
    *error = SystemText(code);
    return ReadOutcome::Failed;
  }
  // Doubles as the loop's condition, so that every path from here on reaches the one CloseHandle.
  // After a failed read `bytes` may hold part of the file.
  ReadOutcome outcome = ReadOutcome::Read;
  if (GetFileType(h) != FILE_TYPE_DISK) {
    *error = "is a device or a pipe, not a file";
    outcome = ReadOutcome::Failed;
  }
  bytes->clear();
  uint8_t buffer[1 << 16];
  while (outcome == ReadOutcome::Read) {
    DWORD n = 0;
    if (!ReadFile(h, buffer, sizeof buffer, &n, nullptr)) {
      *error = SystemText(GetLastError());
      outcome = ReadOutcome::Failed;
    } else if (n == 0) {
      // A successful read of 0 bytes is the end of the file.
      break;
    } else {
      bytes->insert(bytes->end(), buffer, buffer + n);
    }
  }
  CloseHandle(h);
  return outcome;
}

bool ReplaceWholeFile(const std::string& path, const std::vector<uint8_t>& bytes,
                      std::string* error) {
  // Process id and counter keep temporary names apart between processes and threads, as in
  // "flash.bin.tmp-4120-0". CREATE_NEW refuses a name that is already there instead of overwriting
  // it.
  static std::atomic<unsigned> counter{0};
  std::wstring wpath, wtemp;
  const std::string temp =
      path + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
  if (!Wide(path, &wpath, error) || !Wide(temp, &wtemp, error)) {
    return false;
  }
  const DWORD attributes = GetFileAttributesW(wpath.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *error = "is a folder, not a file";
    return false;
  }
  HANDLE h = CreateFileW(wtemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = "cannot write in its folder: " + SystemText(GetLastError());
    return false;
  }
  bool ok = true;
  for (size_t at = 0; ok && at < bytes.size();) {
    // Pieces of at most 1 MiB keep the length within a DWORD, whatever the vector's size.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - at, 1u << 20));
    DWORD n = 0;
    // A write that reports success but takes nothing counts as a failure; otherwise the loop would
    // not end.
    ok = WriteFile(h, bytes.data() + at, chunk, &n, nullptr) && n > 0;
    at += n;
  }
  ok = ok && FlushFileBuffers(h);
  // Fetched before CloseHandle, which could change the last error. The handle must be closed
  // before the move, because it was opened without sharing.
  DWORD code = ok ? 0 : GetLastError();
  CloseHandle(h);
  if (ok && !MoveFileExW(wtemp.c_str(), wpath.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    code = GetLastError();
  }
  if (!ok) {
    DeleteFileW(wtemp.c_str());
    *error = SystemText(code);
  }
  return ok;
}

#else

ReadOutcome ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes,
                          std::string* error) {
  // Without O_NONBLOCK, opening a named pipe waits for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      return ReadOutcome::Missing;
    }
    *error = SystemText(errno);
    return ReadOutcome::Failed;
  }
  struct stat st {};
  // Asks about the opened descriptor, not the path, so the answer holds for the very file that is
  // read next.
  if (fstat(fd, &st) != 0) {
    *error = SystemText(errno);
    close(fd);
    return ReadOutcome::Failed;
  }
  if (const char* what = NotRegular(st.st_mode)) {
    *error = what;
    close(fd);
    return ReadOutcome::Failed;
  }
  // Cleared once the file is accepted: the failures above leave the caller's vector as it was,
  // while a later read error may leave part of the file in it.
  bytes->clear();
  uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      *error = SystemText(errno);
      close(fd);
      return ReadOutcome::Failed;
    }
    if (n == 0) {
      break;
    }
    bytes->insert(bytes->end(), buffer, buffer + n);
  }
  close(fd);
  return ReadOutcome::Read;
}

bool ReplaceWholeFile(const std::string& path, const std::vector<uint8_t>& bytes,
                      std::string* error) {
  namespace fs = std::filesystem;
  struct stat st {};
  // stat follows symbolic links, so a link is judged by what it points to. A failed stat is
  // treated as a new file.
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists) {
    if (const char* what = NotRegular(st.st_mode)) {
      *error = what;
      return false;
    }
  }
  const fs::path target(path);
  // A bare "flash.bin" has no parent path, so "." stands in. The temporary file must share the
  // target's folder because rename cannot cross file systems.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  // Fills in the six X in place, so `temp` then holds the real name for the rename or unlink. The
  // file starts out private to its owner, hence the fchmod below.
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot write in its folder: " + SystemText(errno);
    return false;
  }
  // The file keeps its permissions; a new one gets the usual ones of a data file.
  bool ok = fchmod(fd, exists ? (st.st_mode & 07777) : 0644) == 0 &&
            WriteAll(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
  // Saved at once, as close may overwrite errno.
  int code = ok ? 0 : errno;
  // close can still report a write error; an earlier failure keeps its own code.
  if (close(fd) != 0 && ok) {
    ok = false;
    code = errno;
  }
  // Replaces the target in one step: whoever opens the path gets the old file or the new one, not
  // a mixture.
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    code = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    *error = SystemText(code);
    return false;
  }
  // The rename itself is on disk once the folder is.
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new file is already in place, so a folder that cannot be opened or synced does not turn
  // the result into a failure.
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

#endif

}  // namespace vboard::detail
