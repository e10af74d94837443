// Uploads, verification and removal through the device link against a virtual board:
// what lands in the board's flash, byte for byte, and what each way out returns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app.h"
#include "board_rig.h"
#include "file_service.h"
#include "slot_table.h"
#include "temp_dir.h"
#include "transfer.h"

namespace {

constexpr uint32_t kUnit = 0x10000;  // ranges start at multiples of 65536 words

// Slot 0 a preset range of one unit, slot 1 a firmware range, slot 2 a large soundbank.
vboard::BoardConfig board_with_chunk(uint16_t chunk_words) {
  vboard::BoardConfig c;
  c.chunkWords = chunk_words;
  c.ranges = {{8 * kUnit, 9 * kUnit, 0, "Preset 1"},
              {0, 8 * kUnit, 1, "Firmware"},
              {16 * kUnit, 96 * kUnit, 18, "Soundbank"}};
  return c;
}

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
  }
  return bytes;
}

std::vector<uint8_t> preset_file(size_t size) {
  std::vector<uint8_t> bytes = pattern(size, 3);
  bytes[0] = 0xB9;
  bytes[1] = 0xF6;
  return bytes;
}

// What the range must hold after an upload: the file in whole blocks, zero-filled, and
// erased flash beyond.
std::vector<uint8_t> expected_image(const std::vector<uint8_t>& file, size_t range_bytes,
                                    uint32_t chunk_words) {
  const size_t block = 64u * chunk_words;
  const size_t words = file.size() / 2;
  const size_t blocks = (words + 32u * chunk_words - 1) / (32u * chunk_words);
  std::vector<uint8_t> image(range_bytes, 0xFF);
  std::fill_n(image.begin(), blocks * block, 0);
  std::copy_n(file.begin(), std::min(file.size(), blocks * block), image.begin());
  return image;
}

struct Upload {
  explicit Upload(BoardRig& rig) : rig(rig) { record.app = &rig.app; }
  uint32_t Run(const std::string& path, uint8_t slot, uint8_t board = 0) {
    record.path = path;
    record.board_index = board;
    record.slot_index = slot;
    record.running = true;
    record.stop = false;
    record.fraction = 0;
    return upload_work(&record);
  }
  BoardRig& rig;
  _upload_t record{};
};

// Latches the board's connection by a call that the board does not answer.
void latch(BoardRig& rig) {
  rig.board().Unplug();
  char name[64], version[8];
  EXPECT_FALSE(read_device_info(rig.app.devices[0], name, version));
  ASSERT_FALSE(rig.app.devices[0]->IsConnected());
}

}  // namespace

TEST(Upload, WritesFileZeroFillAndPresetNameIntoTheFlash) {
  const std::string long_base = std::string(150, 'L') + "." + std::string(49, 'x');  // 200 bytes
  struct Case {
    const char* label;
    uint16_t chunk_words;
    std::string file_name;
    std::vector<uint8_t> file;
    uint8_t slot;
    std::string name;  // expected in the name area; empty: none written
  };
  std::vector<uint8_t> firmware = pattern(5000, 9);
  firmware[0] = 'R';
  firmware[1] = 'D';
  std::vector<uint8_t> odd_multiple = pattern(2 * 32 * 64 * 2 + 1, 1);  // two whole blocks + 1
  const Case cases[] = {
      {"112-byte preset, 256-word chunks", 256, "Warm Pad.qvp", preset_file(112), 0, "Warm Pad"},
      {"5-byte file", 256, "five.bin", pattern(5, 1), 2, ""},
      {"200-byte base name", 256, long_base, preset_file(112), 0, std::string(127, 'L')},
      {"firmware in a preset-named file", 64, "fw.qvp", firmware, 1, ""},
      {"preset over several blocks", 256, "Multi.Block.QVP", preset_file(20000), 0, "Multi.Block"},
      // The file's bytes after the name's terminator stay as the file has them.
      {"preset whose file covers the name area", 128, "Full.qvp", preset_file(2000), 0, "Full"},
      {"odd size, whole blocks: last byte not sent", 64, "odd.bin", odd_multiple, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    std::string path = dir.Write(c.file_name, c.file);
    BoardRig rig(board_with_chunk(c.chunk_words));
    Upload up(rig);
    ASSERT_EQ(up.Run(path, c.slot), 0u);

    const std::vector<uint8_t> flash = rig.board().ReadRange(c.slot);
    std::vector<uint8_t> expected = expected_image(c.file, flash.size(), c.chunk_words);
    if (!c.name.empty()) {
      // Last 128 bytes of the first chunk: the name and its 0; the rest keeps the file.
      std::memcpy(expected.data() + 2 * c.chunk_words - 128, c.name.c_str(), c.name.size() + 1);
    }
    ASSERT_EQ(flash.size(), expected.size());
    for (size_t i = 0; i < flash.size(); ++i) {
      ASSERT_EQ(flash[i], expected[i]) << "byte " << i;
    }
    EXPECT_EQ(rig.logs[0].commands.front(), CMD_PROG_BEGIN);
    EXPECT_EQ(rig.logs[0].commands.back(), CMD_PROG_FINISH);
  }
}

TEST(Upload, OneByteFileSendsTheSequenceWithoutABlock) {
  TempDir dir;
  BoardRig rig(board_with_chunk(256));
  Upload up(rig);
  EXPECT_EQ(up.Run(dir.Write("one.qvp", {0xB9}), 0), 0u);
  EXPECT_EQ(rig.logs[0].commands,
            (std::vector<uint16_t>{CMD_PROG_BEGIN, CMD_PROG_END, CMD_PROG_FINISH}));
}

TEST(Upload, ReturnsTheFileServiceCodeOrTheBoardsStateBeforeBegin) {
  TempDir dir;
  std::string good = dir.Write("good.bin", pattern(100, 0));
  std::string empty = dir.Write("empty.bin", {});
  BoardRig rig(board_with_chunk(256));
  Upload up(rig);
  EXPECT_EQ(up.Run(dir.Path("missing.bin"), 0), FILE_NO_FILE);
  EXPECT_EQ(up.Run(empty, 0), FILE_OK);
  EXPECT_EQ(up.Run(good, 3), UPLOAD_BAD_SLOT);
  EXPECT_EQ(up.Run(good, NO_INDEX), UPLOAD_BAD_SLOT);
  EXPECT_EQ(up.Run(good, 0, 1), UPLOAD_NOT_CONNECTED);  // no such board
  {
    file_t* holder = file_open_read(good.c_str(), nullptr);
    EXPECT_EQ(up.Run(good, 0), FILE_LOCKED);
    file_close(&holder);
  }
  EXPECT_TRUE(rig.logs[0].commands.empty());
  // Every way out closed the file: it opens again.
  file_t* again = file_open_read(good.c_str(), nullptr);
  EXPECT_NE(again, nullptr);
  file_close(&again);

  latch(rig);
  EXPECT_EQ(up.Run(good, 0), UPLOAD_NOT_CONNECTED);
}

TEST(Upload, RefusesAFileThatNoLongerFitsTheSlotBeforeBegin) {
  TempDir dir;
  BoardRig rig(board_with_chunk(256));
  Upload up(rig);
  // A preset slot of one unit holds 128 KiB: the file grew by one word since inspection.
  std::string grown = dir.Write("grown.qvp", preset_file(2 * kUnit + 2));
  EXPECT_EQ(up.Run(grown, 0), UPLOAD_TOO_LARGE);
  EXPECT_EQ(after_upload(UPLOAD_TOO_LARGE), after_task::keep);
  EXPECT_NE(upload_result_text(UPLOAD_TOO_LARGE), nullptr);
  EXPECT_TRUE(rig.logs[0].commands.empty());
  EXPECT_EQ(rig.board().ReadRange(0), std::vector<uint8_t>(2 * kUnit, 0xFF));
  // An odd extra byte is not sent, so the file still fits; exactly full fits too.
  for (size_t size : {2 * kUnit + 1, 2 * kUnit}) {
    std::vector<uint8_t> file = preset_file(size);
    EXPECT_EQ(up.Run(dir.Write("full.qvp", file), 0), 0u) << size;
    std::vector<uint8_t> flash = rig.board().ReadRange(0);
    EXPECT_TRUE(std::equal(flash.begin() + 2 * 256, flash.end(), file.begin() + 2 * 256));
  }
}

TEST(Upload, LastBlockSendsOnlyTheChunksThatFit) {
  // 3000-word chunks: 21 of them (63,000 words) fit a 65,536-word slot, fewer than the
  // 32 of a block.
  TempDir dir;
  vboard::BoardConfig config = board_with_chunk(3000);
  config.recordTransfers = true;
  BoardRig rig(config);
  Upload up(rig);
  std::vector<uint8_t> file = preset_file(112);
  ASSERT_EQ(up.Run(dir.Write("p.qvp", file), 0), 0u);
  EXPECT_EQ(rig.logs[0].Count(CMD_PROG_WRITE), 1u);
  std::vector<uint8_t> flash = rig.board().ReadRange(0);
  std::vector<uint8_t> expected(flash.size(), 0xFF);
  std::fill_n(expected.begin(), 21 * 6000, 0);
  std::copy(file.begin(), file.end(), expected.begin());
  std::memcpy(expected.data() + 6000 - 128, "p", 2);
  EXPECT_EQ(flash, expected);
  // The request announced 21 chunks.
  const std::vector<std::vector<uint8_t>>& sent = rig.board().ReceivedTransfers();
  auto frame = std::find_if(sent.begin(), sent.end(), [](const std::vector<uint8_t>& t) {
    return t.size() >= 16 && t[8] == 0x03 && t[9] == 0x10;
  });
  ASSERT_NE(frame, sent.end());
  EXPECT_EQ((*frame)[6] | ((*frame)[7] << 8), 21);

  // 63,000 words fit exactly; one word more needs a 22nd chunk that would pass the end;
  // more than the slot is too large.
  EXPECT_EQ(up.Run(dir.Write("a.bin", pattern(63000 * 2, 1)), 0), 0u);
  EXPECT_EQ(up.Run(dir.Write("b.bin", pattern(63001 * 2, 1)), 0), UPLOAD_BAD_CHUNK);
  EXPECT_EQ(up.Run(dir.Write("c.bin", pattern(65537 * 2, 1)), 0), UPLOAD_TOO_LARGE);
  // The firmware range of 8 units takes 4 whole blocks.
  rig.logs[0].commands.clear();
  EXPECT_EQ(up.Run(dir.Write("fw.bin", pattern(4 * 96000 * 2, 4)), 1), 0u);
  EXPECT_EQ(rig.logs[0].Count(CMD_PROG_WRITE), 4u);
}

TEST(Upload, SmallChunksGetNoNameAndNothingOutsideTheBlock) {
  TempDir dir;
  for (uint16_t w : {1, 32, 63}) {
    SCOPED_TRACE(w);
    BoardRig rig(board_with_chunk(w));
    Upload up(rig);
    std::vector<uint8_t> file = preset_file(112);
    ASSERT_EQ(up.Run(dir.Write("Named.qvp", file), 0), 0u);
    std::vector<uint8_t> flash = rig.board().ReadRange(0);
    EXPECT_EQ(flash, expected_image(file, flash.size(), w));
  }
}

TEST(Upload, ChunkSizesNoBlockCanCarryAreRefusedWithoutTraffic) {
  TempDir dir;
  // 0x8000 words make a chunk of 65,536 bytes, one more than the request can announce.
  for (uint16_t w : {0x8000, 0}) {
    SCOPED_TRACE(w);
    vboard::BoardConfig config = board_with_chunk(w);
    config.ranges[0].end = 64 * kUnit;
    BoardRig rig(config);
    Upload up(rig);
    EXPECT_EQ(up.Run(dir.Write("p.qvp", preset_file(112)), 0), UPLOAD_BAD_CHUNK);
    EXPECT_TRUE(rig.logs[0].commands.empty());
  }
  BoardRig rig(board_with_chunk(0));
  // Removal on such a board opens and closes the sequence but has nothing to write.
  EXPECT_EQ(remove_slot_content(&rig.app, 0, 0), REMOVE_OK);
  EXPECT_EQ(rig.logs[0].Count(CMD_PROG_WRITE), 0u);
}

TEST(Upload, StopFlagEndsTheUploadAfterTheBlockInFlight) {
  // Three blocks of 64-word chunks; the stop arrives while block `at` is on the wire.
  for (size_t at : {1, 3}) {
    SCOPED_TRACE(at);
    TempDir dir;
    _upload_t* record = nullptr;
    size_t writes = 0;
    vboard::BoardConfig config = board_with_chunk(64);
    config.onRequest = [&](uint32_t, uint16_t command) {
      if (command == CMD_PROG_WRITE && ++writes == at) {
        record->stop = true;
      }
    };
    BoardRig rig(config);
    Upload up(rig);
    record = &up.record;
    std::vector<uint8_t> file = pattern(3 * 4096, 5);
    EXPECT_EQ(up.Run(dir.Write("f.bin", file), 2), UPLOAD_STOPPED);
    EXPECT_EQ(rig.logs[0].Count(CMD_PROG_WRITE), at);
    EXPECT_EQ(rig.logs[0].commands.back(), CMD_PROG_FINISH);
    EXPECT_EQ(rig.logs[0].Count(CMD_PROG_END), 1u);
    // The removal that follows a stop zeroes the first block on the usable connection.
    ASSERT_EQ(remove_slot_content(&rig.app, 0, 2), REMOVE_OK);
    std::vector<uint8_t> flash = rig.board().ReadRange(2);
    EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + 4096, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(flash[4096], 0xFF);
  }
}

TEST(Upload, FailingWriteLatchesAndAsksForTheBoardAgain) {
  TempDir dir;
  vboard::BoardConfig config = board_with_chunk(64);
  // Exchange 1 reads the range table, 2 is Begin, 3 and 4 the first two blocks.
  config.faults = {{vboard::FaultKind::FailTransfer, 4}};
  BoardRig rig(config);
  Upload up(rig);
  std::vector<uint8_t> file = pattern(5 * 4096, 6);
  EXPECT_EQ(up.Run(dir.Write("f.bin", file), 2), UPLOAD_LINK_FAILED);
  EXPECT_EQ(rig.logs[0].Count(CMD_PROG_WRITE), 2u);
  EXPECT_EQ(rig.logs[0].Count(CMD_PROG_END), 0u);  // the latched link sends nothing more
  EXPECT_FALSE(rig.app.devices[0]->IsConnected());
  EXPECT_EQ(remove_slot_content(&rig.app, 0, 2), REMOVE_NOT_CONNECTED);
  // Opened again, the board takes the removal.
  ASSERT_TRUE(reopen_board(&rig.app, 0));
  EXPECT_EQ(remove_slot_content(&rig.app, 0, 2), REMOVE_OK);
  std::vector<uint8_t> flash = rig.board().ReadRange(2);
  EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + 4096, [](uint8_t b) { return b == 0; }));
}

TEST(Upload, ShrunkFileStopsAtTheMissingBlock) {
  // The size is taken once; a file that then delivers nothing more stops the upload.
  TempDir dir;
  std::string path = dir.Write("f.bin", pattern(3 * 4096, 1));
  bool shrunk = false;
  vboard::BoardConfig config = board_with_chunk(64);
  config.onRequest = [&](uint32_t, uint16_t command) {
    if (command == CMD_PROG_BEGIN) {
      std::error_code error;
      std::filesystem::resize_file(path, 4096, error);
      shrunk = !error;
    }
  };
  BoardRig rig(config);
  Upload up(rig);
  uint32_t result = up.Run(path, 2);
  if (!shrunk) {
    GTEST_SKIP() << "the platform keeps a held file from being cut";
  }
  EXPECT_EQ(result, UPLOAD_STOPPED);
  EXPECT_EQ(rig.logs[0].Count(CMD_PROG_WRITE), 1u);
  EXPECT_EQ(rig.logs[0].commands.back(), CMD_PROG_FINISH);
}

TEST(Upload, FailingBeginWritesNothingAndIsAFailure) {
  TempDir dir;
  vboard::BoardConfig config = board_with_chunk(64);
  config.faults = {{vboard::FaultKind::FailTransfer, 2}};
  BoardRig rig(config);
  Upload up(rig);
  EXPECT_EQ(up.Run(dir.Write("f.bin", pattern(100, 1)), 2), UPLOAD_LINK_FAILED);
  EXPECT_EQ(rig.logs[0].commands, std::vector<uint16_t>{CMD_PROG_BEGIN});
}

// Exchange 1 reads the range table; an upload of three blocks is Begin (2), the blocks
// (3 to 5), End (6) and Finish (7).
TEST(Upload, ANonZeroStatusAtAnyStepFailsTheUpload) {
  const struct {
    const char* step;
    uint32_t exchange;
    size_t writes;  // blocks the board was sent
  } cases[] = {
      {"Begin", 2, 0}, {"first block", 3, 1}, {"last block", 5, 3}, {"End", 6, 3}, {"Finish", 7, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    TempDir dir;
    vboard::BoardConfig config = board_with_chunk(64);
    config.faults = {{vboard::FaultKind::Status, c.exchange, 9}};
    BoardRig rig(config);
    Upload up(rig);
    EXPECT_EQ(up.Run(dir.Write("f.bin", pattern(3 * 4096, 2)), 2), UPLOAD_BOARD_REFUSED);
    EXPECT_EQ(after_upload(UPLOAD_BOARD_REFUSED), after_task::clear);
    EXPECT_EQ(rig.logs[0].Count(CMD_PROG_WRITE), c.writes);
    // The sequence is closed whatever happened, on a connection still usable.
    EXPECT_EQ(rig.logs[0].commands.back(), CMD_PROG_FINISH);
    EXPECT_EQ(remove_slot_content(&rig.app, 0, 2), REMOVE_OK);
  }
}

namespace {

// The fraction before every block, as the board sees the block arrive.
std::vector<float> fractions_of(size_t file_bytes) {
  TempDir dir;
  std::vector<float> seen;
  _upload_t* record = nullptr;
  vboard::BoardConfig config = board_with_chunk(256);
  config.onRequest = [&](uint32_t, uint16_t command) {
    if (command == CMD_PROG_WRITE) {
      seen.push_back(record->fraction);
    }
  };
  BoardRig rig(config);
  Upload up(rig);
  record = &up.record;
  EXPECT_EQ(up.Run(dir.Write("big.bin", std::vector<uint8_t>(file_bytes, 0x42)), 2), 0u);
  return seen;
}

}  // namespace

TEST(Upload, ProgressCountsWholeUnitsOf65536Words) {
  // 8 MiB: 512 blocks of 8192 words, 64 units; the bar moves every 8 blocks.
  std::vector<float> big = fractions_of(8u << 20);
  ASSERT_EQ(big.size(), 512u);
  for (size_t k = 0; k < big.size(); ++k) {
    ASSERT_FLOAT_EQ(big[k], static_cast<float>(k / 8) / 64.0f) << k;
  }
  // 100,000 words: one unit, so empty until 65,536 words are sent, then full.
  std::vector<float> one = fractions_of(200000);
  ASSERT_EQ(one.size(), 13u);
  for (size_t k = 0; k < one.size(); ++k) {
    EXPECT_EQ(one[k], k < 8 ? 0.0f : 1.0f) << k;
  }
  // 64 KiB: under one unit, no fraction at all.
  std::vector<float> small = fractions_of(64u << 10);
  ASSERT_EQ(small.size(), 4u);
  for (float f : small) {
    EXPECT_EQ(f, NO_FRACTION);
  }
}

TEST(Verify, PassesFailsAndRefusesByTheBoardsAnswer) {
  TempDir dir;
  BoardRig rig(board_with_chunk(256));
  Upload up(rig);
  ASSERT_EQ(up.Run(dir.Write("p.qvp", preset_file(112)), 0), 0u);
  _verify_t v{&rig.app, 0, 0};
  EXPECT_EQ(verify_work(&v), 0u);
  rig.board().CorruptRange(0, 10);
  EXPECT_EQ(verify_work(&v), 5u);
  v.slot_index = 3;
  EXPECT_EQ(verify_work(&v), VERIFY_BAD_SLOT);
  v.board_index = 1;
  EXPECT_EQ(verify_work(&v), VERIFY_NOT_CONNECTED);
}

TEST(Verify, StatusFromTheBoardAndAFailedCall) {
  vboard::BoardConfig config = board_with_chunk(256);
  // Exchange 1 reads the range table.
  config.faults = {{vboard::FaultKind::Status, 2, 5}, {vboard::FaultKind::FailTransfer, 4}};
  BoardRig rig(config);
  _verify_t v{&rig.app, 0, 1};
  EXPECT_EQ(verify_work(&v), 5u);
  EXPECT_EQ(verify_work(&v), 0u);  // a never written range is fully erased
  EXPECT_EQ(verify_work(&v), VERIFY_CALL_FAILED);
  // The failed call latched the connection: nothing more is sent.
  size_t sent = rig.logs[0].commands.size();
  EXPECT_EQ(verify_work(&v), VERIFY_NOT_CONNECTED);
  EXPECT_EQ(rig.logs[0].commands.size(), sent);
}

TEST(Verify, LatchedConnectionSendsNothingAndEmptiesTheTable) {
  BoardRig rig(board_with_chunk(256));
  fill_slots_for(&rig.app, 0);
  EXPECT_EQ(rig.app.slot_count, 3u);
  latch(rig);
  rig.board().Plug();
  rig.logs[0].commands.clear();
  _verify_t v{&rig.app, 0, 0};
  EXPECT_EQ(verify_work(&v), VERIFY_NOT_CONNECTED);
  EXPECT_TRUE(rig.logs[0].commands.empty());
  fill_slots_for(&rig.app, 0);
  EXPECT_EQ(rig.app.slot_count, 0u);
}

TEST(Remove, ZeroesTheFirstBlockOfTheSlot) {
  TempDir dir;
  BoardRig rig(board_with_chunk(256));
  Upload up(rig);
  ASSERT_EQ(up.Run(dir.Write("f.bin", pattern(50000, 2)), 2), 0u);
  rig.logs[0].commands.clear();
  ASSERT_EQ(remove_slot_content(&rig.app, 0, 2), REMOVE_OK);
  EXPECT_EQ(rig.logs[0].commands,
            (std::vector<uint16_t>{CMD_PROG_BEGIN, CMD_PROG_WRITE, CMD_PROG_END, CMD_PROG_FINISH}));
  std::vector<uint8_t> flash = rig.board().ReadRange(2);
  std::vector<uint8_t> expected(flash.size(), 0xFF);
  std::fill_n(expected.begin(), 64 * 256, 0);
  EXPECT_EQ(flash, expected);
}

TEST(Remove, FailingBeginWritesNothingAndLeavesAnEmptyTable) {
  vboard::BoardConfig config = board_with_chunk(256);
  config.faults = {{vboard::FaultKind::FailTransfer, 2}};
  BoardRig rig(config);
  EXPECT_EQ(remove_slot_content(&rig.app, 0, 0), REMOVE_LINK_FAILED);
  EXPECT_EQ(rig.logs[0].commands, std::vector<uint16_t>{CMD_PROG_BEGIN});
  fill_slots_for(&rig.app, 0);
  EXPECT_EQ(rig.app.slot_count, 0u);
}

TEST(Remove, RefusesAnUnusableBoardOrSlotWithoutTraffic) {
  BoardRig rig(board_with_chunk(256));
  EXPECT_EQ(remove_slot_content(&rig.app, 0, 3), REMOVE_BAD_SLOT);
  EXPECT_EQ(remove_slot_content(&rig.app, 1, 0), REMOVE_NOT_CONNECTED);
  EXPECT_EQ(remove_slot_content(&rig.app, NO_INDEX, 0), REMOVE_NOT_CONNECTED);
  EXPECT_TRUE(rig.logs[0].commands.empty());
  latch(rig);
  EXPECT_EQ(remove_slot_content(&rig.app, 0, 0), REMOVE_NOT_CONNECTED);
}

TEST(Remove, SendsOnlyTheChunksThatFitInTheSlot) {
  // 4096-word chunks: a block is two units, the preset slot only one; the soundbank slot
  // right after it keeps its content.
  vboard::BoardConfig config = board_with_chunk(4096);
  config.ranges[2] = {9 * kUnit, 96 * kUnit, 18, "Soundbank"};
  BoardRig rig(config);
  TempDir dir;
  Upload up(rig);
  std::vector<uint8_t> bank = pattern(4 * 8192, 3);
  ASSERT_EQ(up.Run(dir.Write("bank.bin", bank), 2), 0u);
  ASSERT_EQ(remove_slot_content(&rig.app, 0, 0), REMOVE_OK);
  EXPECT_EQ(rig.board().ReadRange(0), std::vector<uint8_t>(2 * kUnit, 0));
  std::vector<uint8_t> after = rig.board().ReadRange(2);
  EXPECT_TRUE(std::equal(bank.begin(), bank.end(), after.begin()));
}

TEST(Remove, ANonZeroStatusAtAnyStepIsARefusal) {
  // Exchange 1 reads the range table; a removal is Begin (2), its block (3), End (4) and
  // Finish (5).
  for (uint32_t exchange : {2, 3, 4, 5}) {
    SCOPED_TRACE(exchange);
    vboard::BoardConfig config = board_with_chunk(256);
    config.faults = {{vboard::FaultKind::Status, exchange, 9}};
    BoardRig rig(config);
    EXPECT_EQ(remove_slot_content(&rig.app, 0, 0), REMOVE_REFUSED);
    EXPECT_EQ(rig.logs[0].commands.back(), CMD_PROG_FINISH);
    EXPECT_NE(remove_result_text(REMOVE_REFUSED), nullptr);
  }
}

TEST(Results, EveryUploadThatBeganAndDidNotFinishClearsItsSlot) {
  using enum after_task;
  // Every code upload_work returns, and a few it never does.
  const struct {
    uint32_t result;
    after_task after;
  } cases[] = {
      {0, keep},
      {1, keep},  // 1 to 11: the file failed before anything was sent
      {FILE_NO_PATH, keep},
      {FILE_NO_FILE, keep},
      {FILE_NAME_TOO_LONG, keep},
      {5, keep},
      {FILE_NO_ACCESS, keep},
      {FILE_LOCKED, keep},
      {FILE_SEEK_NEGATIVE, keep},
      {FILE_OTHER, keep},
      {FILE_OK, keep},
      {UPLOAD_NOT_CONNECTED, clear},
      {UPLOAD_BAD_SLOT, clear},
      {UPLOAD_STOPPED, clear},
      {UPLOAD_READ_FAILED, clear},
      {UPLOAD_BOARD_REFUSED, clear},
      {UPLOAD_LINK_FAILED, reopen_then_clear},
      {UPLOAD_TOO_LARGE, keep},
      {UPLOAD_BAD_CHUNK, keep},
      {21, clear},
      {0xFFFFFFFF, clear},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(after_upload(c.result), c.after) << c.result;
    EXPECT_EQ(upload_result_text(c.result) == nullptr, c.result == 0) << c.result;
  }
  const struct {
    uint32_t result;
    after_task after;
  } verify_cases[] = {
      {0, keep},
      {VERIFY_NOT_CONNECTED, clear},  // also a board's status 1
      {VERIFY_BAD_SLOT, clear},
      {5, clear},
      {0xFFFF, clear},
      {VERIFY_CALL_FAILED, reopen_then_clear},
  };
  for (const auto& c : verify_cases) {
    EXPECT_EQ(after_verify(c.result), c.after) << c.result;
    EXPECT_EQ(verify_result_text(c.result) == nullptr, c.result == 0) << c.result;
  }
}

namespace {

// A file that fails where the test says, in front of the system's: a read once `good`
// bytes have been delivered, the rewind, or the size query. Counts the open ones.
struct FailingFile final : file_t {
  enum class Fail { read, seek, size };
  FailingFile(file_t* real, Fail fail, uint64_t good) : real(real), fail(fail), good(good) {
    ++open_count;
  }
  ~FailingFile() override { --open_count; }
  bool size(uint64_t* size, uint32_t* code) override {
    if (fail == Fail::size) {
      *code = FILE_NO_ACCESS;
      return false;
    }
    return real->size(size, code);
  }
  bool read_some(uint8_t* buffer, uint32_t n, uint32_t* got, uint32_t* code) override {
    if (fail == Fail::read && delivered + n > good) {
      *code = FILE_OTHER;
      return false;
    }
    bool ok = real->read_some(buffer, n, got, code);
    delivered += ok ? *got : 0;
    return ok;
  }
  bool seek_to(int64_t offset, uint32_t* code) override {
    if (fail == Fail::seek) {
      *code = FILE_LOCKED;
      return false;
    }
    return real->seek_to(offset, code);
  }
  file_holder real;
  Fail fail;
  uint64_t good;
  uint64_t delivered = 0;
  static inline int open_count = 0;
};

class FailingFiles {
 public:
  FailingFiles(FailingFile::Fail fail, uint64_t good) {
    set_file_opener([fail, good](const char* path, uint32_t* code) -> file_t* {
      file_t* real = system_file_open(path, code);
      return real != nullptr ? new FailingFile(real, fail, good) : nullptr;
    });
  }
  ~FailingFiles() { set_file_opener({}); }
};

}  // namespace

TEST(Upload, FileFailuresReturnTheirCodeAndCloseTheFile) {
  // Blocks of 64-word chunks are 4096 bytes; the file is five of them.
  const struct {
    const char* label;
    FailingFile::Fail fail;
    uint64_t good;
    uint32_t result;
    size_t writes;
  } cases[] = {
      {"the first read", FailingFile::Fail::read, 0, FILE_OTHER, 0},
      {"the rewind", FailingFile::Fail::seek, 0, FILE_LOCKED, 0},
      {"the size query", FailingFile::Fail::size, 0, FILE_NO_ACCESS, 0},
      {"the first block", FailingFile::Fail::read, 2, UPLOAD_READ_FAILED, 0},
      {"the third block", FailingFile::Fail::read, 2 + 2 * 4096, UPLOAD_READ_FAILED, 2},
      {"the last block", FailingFile::Fail::read, 2 + 4 * 4096, UPLOAD_READ_FAILED, 4},
  };
  TempDir dir;
  std::string path = dir.Write("f.bin", pattern(5 * 4096, 8));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    BoardRig rig(board_with_chunk(64));
    Upload up(rig);
    {
      FailingFiles failing(c.fail, c.good);
      EXPECT_EQ(up.Run(path, 2), c.result);
    }
    EXPECT_EQ(FailingFile::open_count, 0);
    EXPECT_EQ(rig.logs[0].Count(CMD_PROG_WRITE), c.writes);
    if (c.result == UPLOAD_READ_FAILED) {
      EXPECT_EQ(up.record.file_code, FILE_OTHER);
      EXPECT_EQ(after_upload(c.result), after_task::clear);
      EXPECT_EQ(rig.logs[0].commands.back(), CMD_PROG_FINISH);
    } else {
      EXPECT_TRUE(rig.logs[0].commands.empty());
    }
  }
  // Every other way out closes the file too.
  BoardRig rig(board_with_chunk(64));
  Upload up(rig);
  FailingFiles counted(FailingFile::Fail::read, UINT64_MAX);
  for (uint8_t slot : {2, 7}) {
    up.Run(path, slot);
    EXPECT_EQ(FailingFile::open_count, 0) << int(slot);
  }
  latch(rig);
  EXPECT_EQ(up.Run(path, 2), UPLOAD_NOT_CONNECTED);
  EXPECT_EQ(FailingFile::open_count, 0);
}

namespace {

vboard::BoardConfig serial_board(const char* serial) {
  vboard::BoardConfig c = board_with_chunk(256);
  c.serial = serial;
  return c;
}

// Latches board `i`'s connection and plugs the board back.
void latch_and_replug(BoardRig& rig, size_t i) {
  rig.board(i).Unplug();
  char name[64], version[8];
  EXPECT_FALSE(read_device_info(rig.app.devices[i], name, version));
  rig.board(i).Plug();
}

}  // namespace

TEST(Reopen, FindsTheSameBoardByItsIdentity) {
  BoardRig rig({serial_board("A1"), serial_board("B2")});
  LumoRpc::UsbDevice* other = rig.app.devices[0];
  latch_and_replug(rig, 1);
  ASSERT_TRUE(reopen_board(&rig.app, 1));
  ASSERT_NE(rig.app.devices[1], nullptr);
  EXPECT_TRUE(rig.app.devices[1]->IsConnected());
  EXPECT_STREQ(rig.app.devices[1]->GetSerialNumber(), "B2");
  EXPECT_EQ(rig.app.devices[0], other);
  fill_slots_for(&rig.app, 1);
  EXPECT_EQ(rig.app.slot_count, 3u);

  // Gone: the entry is emptied and shows nothing; asking again stays false.
  rig.board(1).Unplug();
  EXPECT_FALSE(reopen_board(&rig.app, 1));
  EXPECT_EQ(rig.app.devices[1], nullptr);
  EXPECT_EQ(rig.app.programmers[1], nullptr);
  fill_slots_for(&rig.app, 1);
  EXPECT_EQ(rig.app.slot_count, 0u);
  rig.board(1).Plug();
  EXPECT_FALSE(reopen_board(&rig.app, 1));
  _verify_t v{&rig.app, 1, 0};
  EXPECT_EQ(verify_work(&v), VERIFY_NOT_CONNECTED);
}

TEST(Reopen, TwoFreeBoardsOfOneIdentityAreNotGuessedBetween) {
  BoardRig rig({serial_board("A1"), serial_board("A1")});
  latch_and_replug(rig, 0);
  EXPECT_FALSE(reopen_board(&rig.app, 0));
  EXPECT_EQ(rig.app.devices[0], nullptr);
}
