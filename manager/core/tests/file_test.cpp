// The file service's codes and the inspection of chosen files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app.h"
#include "file_service.h"
#include "inspection.h"
#include "temp_dir.h"

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#endif

namespace {

std::vector<uint8_t> bytes_of(const std::string& text) {
  return {text.begin(), text.end()};
}

// Writes bytes at offset and fills any gap before it with zeros. The file never shrinks, so fields
// can be placed in any order, and a later one overwrites what it overlaps. Empty bytes change
// nothing, not even the length.
void put(std::vector<uint8_t>& file, size_t offset, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) {
    return;
  }
  if (file.size() < offset + bytes.size()) {
    file.resize(offset + bytes.size(), 0);
  }
  std::memcpy(file.data() + offset, bytes.data(), bytes.size());
}

}  // namespace

TEST(FileService, ReadsSeeksAndReportsTheEnd) {
  TempDir dir;
  std::string path = dir.Write("data.bin", bytes_of("0123456789"));
  uint32_t code = 0;
  file_t* file = file_open_read(path.c_str(), &code);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(code, FILE_SUCCESS);
  uint64_t size = 0;
  EXPECT_TRUE(file_size(file, &size, &code));
  EXPECT_EQ(size, 10u);

  char buf[16] = {};
  uint32_t got = 0;
  EXPECT_TRUE(file_read(file, buf, 4, &got, &code));
  EXPECT_EQ(got, 4u);
  // Only four bytes were read; the terminator comes from the zeroed buffer.
  EXPECT_STREQ(buf, "0123");
  EXPECT_TRUE(file_read(file, buf, 16, &got, &code));  // a short read is no failure
  EXPECT_EQ(got, 6u);
  EXPECT_FALSE(file_read(file, buf, 16, &got, &code));  // the end delivers nothing
  EXPECT_EQ(got, 0u);
  // The end gives false together with FILE_SUCCESS, so a caller needs the code as well as the
  // result to tell it from a failure.
  EXPECT_EQ(code, FILE_SUCCESS);

  EXPECT_TRUE(file_seek(file, 8, &code));
  EXPECT_TRUE(file_read(file, buf, 16, &got, &code));
  EXPECT_EQ(got, 2u);
  EXPECT_TRUE(file_seek(file, 1000, &code));  // beyond the end is allowed
  // The position past the end shows only here, as a read that delivers nothing.
  EXPECT_FALSE(file_read(file, buf, 16, &got, &code));
  EXPECT_FALSE(file_seek(file, -1, &code));
  EXPECT_EQ(code, FILE_SEEK_NEGATIVE);
  // file_close takes the address of the pointer and sets it to null, which is why the second call
  // finds nothing to close.
  file_close(&file);
  EXPECT_EQ(file, nullptr);
  file_close(&file);  // closing nothing is harmless
}

// The code tells which part of the path failed: a missing last name gives FILE_NO_FILE, a missing
// folder before it FILE_NO_PATH.
TEST(FileService, MapsOpenFailuresToTheirCodes) {
  TempDir dir;
  std::string present = dir.Write("present.bin", bytes_of("x"));
  const struct {
    std::string path;
    uint32_t code;
  } cases[] = {
      {dir.Path("missing.bin"), FILE_NO_FILE},
      {dir.Path("no-such-dir") + "/missing.bin", FILE_NO_PATH},
      {dir.Path(""), FILE_NO_ACCESS},  // a directory is not a file
      {dir.Path(std::string(300, 'n')), FILE_NAME_TOO_LONG},
#ifndef _WIN32
      {present + "/below-a-file", FILE_NO_PATH},
#else
      {dir.Path("bad<name>.bin"), FILE_NO_FILE},
      {dir.Path(std::string(100, 'a') + "\\" + std::string(100, 'b') + "\\" +
                std::string(100, 'c')),
       FILE_NAME_TOO_LONG},  // short names, too long a path
      {"Q:\\no-such-drive\\x.bin", FILE_NO_PATH},
      {std::string("\xFF\xFE.bin"), FILE_NO_FILE},  // not UTF-8
#endif
  };
  for (const auto& c : cases) {
    uint32_t code = 0;
    file_t* file = file_open_read(c.path.c_str(), &code);
    EXPECT_EQ(file, nullptr) << c.path;
    EXPECT_EQ(code, c.code) << c.path;
    // Needed only when an open succeeds against expectation, since EXPECT lets the loop go on and
    // the handle would stay open.
    file_close(&file);
  }
}

TEST(FileService, HoldsTheFileExclusivelyUntilClosed) {
  TempDir dir;
  std::string path = dir.Write("held.bin", bytes_of("abc"));
  uint32_t code = 0;
  file_t* first = file_open_read(path.c_str(), &code);
  ASSERT_NE(first, nullptr);
  // The lock holds even against a second reader in the same process.
  EXPECT_EQ(file_open_read(path.c_str(), &code), nullptr);
  EXPECT_EQ(code, FILE_LOCKED);
  file_close(&first);
  file_t* again = file_open_read(path.c_str(), &code);
  EXPECT_NE(again, nullptr);
  file_close(&again);
}

#ifdef _WIN32
// The Windows calls: a path that is not ASCII, and a size past 32 bits.
TEST(FileServiceWindows, OpensAUnicodePathAndReportsA64BitSize) {
  TempDir dir;
  const std::string folder = dir.Path("\xC3\xA9 \xE4\xB8\xAD");
  // The u8string marks the bytes as UTF-8. From a plain char string, Windows would read them in
  // the process's code page and create another name.
  ASSERT_TRUE(CreateDirectoryW(
      std::filesystem::path(std::u8string(folder.begin(), folder.end())).c_str(), nullptr));
  const std::string path = folder + "\\big.bin";
  const std::filesystem::path wide(std::u8string(path.begin(), path.end()));
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  LARGE_INTEGER end;
  end.QuadPart = (5LL << 30) + 3;  // 5 GiB and 3 bytes, without writing them
  ASSERT_TRUE(SetFilePointerEx(h, end, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(h));
  // The handle was opened with share mode 0, so it has to be closed before file_open_read can open
  // the file.
  CloseHandle(h);

  uint32_t code = 0;
  file_t* file = file_open_read(path.c_str(), &code);
  ASSERT_NE(file, nullptr);
  uint64_t size = 0;
  EXPECT_TRUE(file_size(file, &size, &code));
  // The size is 0x140000003; cut to 32 bits it would come back as 0x40000003, 1 GiB and 3 bytes.
  EXPECT_EQ(size, (5ULL << 30) + 3);
  // Three bytes remain after 5 GiB. An offset cut to 32 bits would land at 1 GiB, and the read
  // would fill all 8 bytes.
  EXPECT_TRUE(file_seek(file, static_cast<int64_t>(5ULL << 30), &code));
  char buf[8];
  uint32_t got = 0;
  EXPECT_TRUE(file_read(file, buf, sizeof buf, &got, &code));
  EXPECT_EQ(got, 3u);
  file_close(&file);
  DeleteFileW(wide.c_str());
}
#endif

namespace {

// A file to write and what its inspection must report. The file name is part of the input because
// a preset takes its name from it.
struct InspectCase {
  const char* label;
  std::string file_name;
  std::vector<uint8_t> content;
  uint8_t type;
  const char* type_text;
  const char* size_text;
  std::string name;
  std::string version;
};

// Builds an image with the magic, the name at byte 42 and, in b0 and b1, the place of the version.
// Read as a little-endian count of 16-bit words they match version_at: 0x00, 0x04 is 0x0400 words,
// byte 2048, and 0x00, 0x01 is 0x0100 words, byte 512.
std::vector<uint8_t> firmware(const std::vector<uint8_t>& name, uint8_t b0, uint8_t b1,
                              size_t version_at, const std::string& version) {
  std::vector<uint8_t> f = bytes_of("RD");
  put(f, 42, name);
  // Also brings the image to at least 2048 bytes, so one with its version at 512 still shows "2
  // KiB".
  put(f, 2046, {b0, b1});
  put(f, version_at, bytes_of(version));
  return f;
}

// The source name starts at 18 and the version at 136, which leaves 118 bytes for the name.
std::vector<uint8_t> soundbank(const std::string& source, const std::string& version) {
  std::vector<uint8_t> f = bytes_of("Ba");
  put(f, 18, bytes_of(source));
  put(f, 136, bytes_of(version));
  // Makes the file 301 bytes long even when the version is empty, with zeros behind the version to
  // end it.
  put(f, 300, {0});
  return f;
}

std::vector<InspectCase> inspect_cases() {
  std::vector<uint8_t> five_and_erased = bytes_of("Alpha");
  // The rest of the field is 0xFF instead of zeros, and the expected name is still "Alpha", so
  // this padding has to end the name too.
  five_and_erased.resize(64, 0xFF);
  // 64 name bytes without an end; the byte after them is not part of the name.
  std::vector<uint8_t> full_name(64, 'N');
  full_name.push_back('Z');
  std::vector<uint8_t> preset = {0xB9, 0xF6, 0x01, 0x00, 0x01, 0xF6, 0x05, 0x00};
  // One byte over 1 KiB, to show that the size text rounds up to "2 KiB".
  std::vector<uint8_t> kib(1025, 0x11);
  // Versions are cut to four characters for firmware ("v9xyz" to "v9xy") and to six for a
  // soundbank ("1.2.3xy" to "1.2.3x"). A firmware version at 0 starts with the magic itself, hence
  // "RD!!". A soundbank's name loses its folders and only the last extension, and a dot in a
  // folder does not count.
  return {
      {"empty", "empty.qvp", {}, TYPE_NONE, "Unknown", "0 KiB", "", ""},
      {"one byte", "one.bin", {0x52}, TYPE_NONE, "Unknown", "1 KiB", "", ""},
      {"unknown word", "x.QVB", kib, TYPE_NONE, "Unknown", "2 KiB", "", ""},
      {"firmware, version at 2048", "fw.bin", firmware(five_and_erased, 0x00, 0x04, 2048, "2.13"),
       TYPE_FIRMWARE, "Firmware", "3 KiB", "Alpha", "2.13"},
      {"firmware, version at 512", "fw.bin", firmware(bytes_of("Beta"), 0x00, 0x01, 512, "v9xyz"),
       TYPE_FIRMWARE, "Firmware", "2 KiB", "Beta", "v9xy"},
      {"firmware, version at 0", "fw.bin", firmware(bytes_of("Gamma"), 0x00, 0x00, 2, "!!"),
       TYPE_FIRMWARE, "Firmware", "2 KiB", "Gamma", "RD!!"},
      {"firmware, full name", "fw.bin", firmware(full_name, 0x00, 0x04, 2048, "1"), TYPE_FIRMWARE,
       "Firmware", "3 KiB", std::string(64, 'N'), "1"},
      {"firmware, only the magic", "fw.qvp", bytes_of("RD"), TYPE_FIRMWARE, "Firmware", "1 KiB", "",
       "RD"},
      {"soundbank with drive and dots", "sb.bin",
       soundbank("C:\\banks\\grand.piano.sf2", "1.2.3xy"), TYPE_SOUNDBANK, "Soundbank", "1 KiB",
       "grand.piano", "1.2.3x"},
      // A source name that fills its 118 bytes ends where the version begins.
      {"soundbank, full source name", "sb.bin", soundbank(std::string(118, 'S'), "2.5"),
       TYPE_SOUNDBANK, "Soundbank", "1 KiB", std::string(118, 'S'), "2.5"},
      {"soundbank plain", "sb.bin", soundbank("strings", "7"), TYPE_SOUNDBANK, "Soundbank", "1 KiB",
       "strings", "7"},
      {"soundbank dot in directory", "sb.bin", soundbank("old.dir\\bank", ""), TYPE_SOUNDBANK,
       "Soundbank", "1 KiB", "bank", ""},
      {"soundbank cut short", "sb.bin", bytes_of("Ba\0\0xyz"), TYPE_SOUNDBANK, "Soundbank", "1 KiB",
       "", ""},
      {"preset", "Hall.Large.qvp", preset, TYPE_PRESET, "QVP Preset", "1 KiB", "Hall.Large", ""},
      {"preset without dot", "Plain", preset, TYPE_PRESET, "QVP Preset", "1 KiB", "Plain", ""},
      {"preset by word, not extension", "looks.BIN", preset, TYPE_PRESET, "QVP Preset", "1 KiB",
       "looks", ""},
  };
}

}  // namespace

TEST(Inspection, ClassifiesByFirstWordAndReadsTheHeaderFields) {
  for (const InspectCase& c : inspect_cases()) {
    TempDir dir;
    std::string path = dir.Write(c.file_name, c.content);
    inspection_t info;
    // Filled with a non-zero pattern so that a field inspect_path forgets to set fails the
    // comparison instead of passing as a chance zero.
    std::memset(&info, 0x5A, sizeof info);
    inspect_path(path.c_str(), &info);
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(info.opened);
    EXPECT_EQ(info.type, c.type);
    EXPECT_EQ(info.size, c.content.size());
    EXPECT_STREQ(info.type_text, c.type_text);
    EXPECT_STREQ(info.size_text, c.size_text);
    EXPECT_EQ(std::string(info.name), c.name);
    EXPECT_EQ(std::string(info.version), c.version);
  }
}

TEST(Inspection, AFileThatCannotBeOpenedLeavesEverythingEmpty) {
  TempDir dir;
  std::string path = dir.Write("held.qvp", {0xB9, 0xF6, 0x01, 0x00});
  // Holding the file open locks it, so the inspection fails although the content is a preset's.
  // The code pointer may be null when the reason is not wanted.
  file_t* holder = file_open_read(path.c_str(), nullptr);
  ASSERT_NE(holder, nullptr);
  for (const std::string& p : {path, dir.Path("missing.qvp")}) {
    inspection_t info;
    std::memset(&info, 0x5A, sizeof info);
    inspect_path(p.c_str(), &info);
    EXPECT_FALSE(info.opened) << p;
    EXPECT_EQ(info.type, TYPE_NONE);
    EXPECT_EQ(info.size, 0u);
    // Stays empty here, unlike an opened file of no known type, which reads "Unknown".
    EXPECT_STREQ(info.type_text, "");
    EXPECT_STREQ(info.size_text, "");
    EXPECT_STREQ(info.name, "");
    EXPECT_STREQ(info.version, "");
  }
  file_close(&holder);
}

// The first 127 bytes of the name are 120 p, ".x" and 5 q. The dot still lies within them, so
// dropping the extension leaves the 120 p.
TEST(Inspection, PresetNameIsCutTo127BytesAndThePathStaysAsGiven) {
  TempDir dir;
  std::string base = std::string(120, 'p') + ".x" + std::string(78, 'q');  // 200 bytes
  std::string path;
  // If the name is refused and Write throws, path stays empty, nothing is opened and the test is
  // skipped below instead of failing.
  try {
    // The first word alone is enough to make the file a preset.
    path = dir.Write(base, {0xB9, 0xF6});
  } catch (...) {
  }
  const std::string given = path;
  inspection_t info;
  inspect_path(path.c_str(), &info);
  if (!info.opened) {
    GTEST_SKIP() << "the file system refuses a 200-byte name";
  }
  EXPECT_EQ(std::string(info.name), std::string(120, 'p'));
  EXPECT_EQ(path, given);
}
