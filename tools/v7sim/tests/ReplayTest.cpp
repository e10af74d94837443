// Boards that answer from a recording: what a recording must hold, and how a replayed
// board answers, fails and reports the first request that differs.
#include "Replay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace {

// Loads short recordings from temporary files and plays the host against the resulting peers:
// HostWrite sends a request and its data chunks, HasResponse tells whether an answer is due, and
// HostRead fetches it. The JSON lines here and the byte vectors in the tests spell out the same
// requests, so one cannot change without the other. The test and the peer share a ReplayReport,
// from which the test reads how many exchanges were played and what differed first.
const char* const kDevice =
    R"({"type":"device","board":1,"vendor_id":61525,"product_id":7,"release":256,)"
    R"("manufacturer":"Virtual","product":"V7 Virtual Board","serial":null})";
// CMD_SLOT_INFO with 6 argument bytes, answered with status 0 and two payload words.
const char* const kInfo =
    R"({"type":"exchange","board":1,"exchange":1,"command":9193,"sent":true,)"
    R"("request":"4255627500000000e923030000000000000001000000","result":true,)"
    R"("status":0,"answer":"41004200"})";
// CMD_PROG_WRITE with 2 chunks of 2 bytes, whose answer was lost on the host's side.
const char* const kWrite =
    R"({"type":"exchange","board":1,"exchange":2,"command":4099,"sent":true,)"
    R"("request":"42556275020002000310000000000000","chunk_length":2,"chunk_count":2,)"
    R"("data":"01020304","result":false})";

// The random number keeps test runs that overlap from sharing a file. The stream closes on return,
// so the lines are on disk before the caller opens the path; removing the file is the caller's
// job.
std::string Write(const std::vector<std::string>& lines) {
  std::random_device random;
  const auto path = std::filesystem::temp_directory_path() /
                    ("v7sim-replay-" + std::to_string(random()) + ".jsonl");
  std::ofstream out(path);
  for (const std::string& l : lines) {
    out << l << '\n';
  }
  return path.string();
}

// Takes ints so that values such as 0xE9 need no cast at the call.
std::vector<uint8_t> Bytes(std::initializer_list<int> bytes) {
  std::vector<uint8_t> out;
  for (int b : bytes) {
    out.push_back(static_cast<uint8_t>(b));
  }
  return out;
}

TEST(Replay, ReadsTheRecordingAndRefusesBrokenOnes) {
  std::vector<v7sim::RecordedBoard> boards;
  std::string error;
  // The empty line between the device and its exchanges must be skipped, not refused.
  const std::string good = Write({kDevice, "", kInfo, kWrite});
  ASSERT_TRUE(v7sim::ReadRecording(good, &boards, &error)) << error;
  std::filesystem::remove(good);
  ASSERT_EQ(boards.size(), 1u);
  // 0xF055 is the 61525 of the device line. The null serial there becomes an empty optional.
  EXPECT_EQ(boards[0].identity.vendorId, 0xF055);
  EXPECT_EQ(boards[0].identity.product, "V7 Virtual Board");
  EXPECT_FALSE(boards[0].identity.serial);
  ASSERT_EQ(boards[0].exchanges.size(), 2u);
  EXPECT_EQ(boards[0].exchanges[1].data, Bytes({1, 2, 3, 4}));
  EXPECT_FALSE(boards[0].exchanges[1].result);

  struct Case {
    std::vector<std::string> lines;
    const char* error;
  } cases[] = {
      {{"{"}, ":1: not a JSON object"},
      {{kInfo}, ":1: an exchange of a board without a device line"},
      {{kDevice, kDevice}, ":2: a board number that is missing, repeated"},
      {{kDevice, R"({"type":"exchange","board":1,"exchange":1,"request":"4255","result":false})"},
       ":2: a request, data phase or answer that does not hold together"},
      // Two chunks of 2 bytes announced, 3 bytes recorded.
      {{kDevice, R"({"type":"exchange","board":1,"exchange":1,"request":)"
                 R"("42556275020002000310000000000000","data":"010203","result":false})"},
       ":2: a request, data phase or answer"},
      {{kDevice, R"({"type":"exchange","board":1,"exchange":1,"result":true})"},
       ":2: a field is missing"},
      {{R"({"type":"session"})"}, "the recording holds no board"},
  };
  for (const Case& c : cases) {
    const std::string path = Write(c.lines);
    EXPECT_FALSE(v7sim::ReadRecording(path, &boards, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    std::filesystem::remove(path);
  }
  EXPECT_FALSE(v7sim::ReadRecording("/nonexistent/rec.jsonl", &boards, &error));
}

TEST(Replay, AnswersAsRecordedAndStopsAtTheFirstDifference) {
  std::vector<v7sim::RecordedBoard> boards;
  std::string error;
  const std::string path = Write({kDevice, kInfo, kWrite});
  ASSERT_TRUE(v7sim::ReadRecording(path, &boards, &error)) << error;
  std::filesystem::remove(path);
  auto report = std::make_shared<v7sim::ReplayReport>();
  auto peer = v7sim::MakeReplayPeer(boards[0], report);

  // The same 22 bytes as in kInfo: a 16-byte header and 6 argument bytes. Command 9193 is 0x23E9,
  // sent low byte first as E9 23.
  const auto info =
      Bytes({0x42, 0x55, 0x62, 0x75, 0, 0, 0, 0, 0xE9, 0x23, 3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0});
  EXPECT_FALSE(peer->HasResponse());
  ASSERT_TRUE(peer->HostWrite(info.data(), info.size()));
  ASSERT_TRUE(peer->HasResponse());
  // A long-form frame, read in two parts when the host reads less than all of it.
  uint8_t frame[32];
  size_t got = 0;
  ASSERT_TRUE(peer->HostRead(frame, 8, &got));
  ASSERT_EQ(got, 8u);
  ASSERT_TRUE(peer->HostRead(frame + 8, sizeof frame - 8, &got));
  ASSERT_EQ(got, 6u);
  // The answer's two words, 0x41 and 0x42, follow a 10-byte head that ends in their count, 2. That
  // makes 14 bytes, so after a first read of 8 the second gets 6 although it has room for 24.
  EXPECT_EQ(std::vector<uint8_t>(frame, frame + 14),
            Bytes({0xE9, 0x23, 0x53, 0x74, 1, 0, 0, 0, 2, 0, 0x41, 0, 0x42, 0}));
  EXPECT_FALSE(peer->HasResponse());
  EXPECT_EQ(report->PlayedCount(), 1u);

  // The write's data phase arrives chunk by chunk; its read fails as it did.
  const auto write = Bytes({0x42, 0x55, 0x62, 0x75, 2, 0, 2, 0, 3, 0x10, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(peer->HostWrite(write.data(), write.size()));
  EXPECT_FALSE(peer->HasResponse());
  const auto chunk1 = Bytes({1, 2});
  // The recording has 4 where this chunk has 9. The offset in the report counts from 0 over the
  // whole data phase, so the second byte of the second chunk is byte 3.
  const auto chunk2 = Bytes({3, 9});
  ASSERT_TRUE(peer->HostWrite(chunk1.data(), 2));
  // The difference shows at the write that carries it, not at a later read.
  EXPECT_FALSE(peer->HostWrite(chunk2.data(), 2));
  EXPECT_NE(report->Difference().find("request 2: the data phase differs from the recording's "
                                      "at byte 3 (exchange 2)"),
            std::string::npos)
      << report->Difference();
  // Gone after the difference: every transfer fails.
  EXPECT_FALSE(peer->IsPlugged());
  // Even a request that was answered before is refused now.
  EXPECT_FALSE(peer->HostWrite(info.data(), info.size()));
  EXPECT_FALSE(peer->HostRead(frame, sizeof frame, &got));
}

TEST(Replay, AFailedExchangeFailsAgainAndARequestPastTheEndDiffers) {
  std::vector<v7sim::RecordedBoard> boards;
  std::string error;
  // kWrite carries exchange number 2 but is the first one here, and the reader accepts that.
  const std::string path = Write({kDevice, kWrite});
  ASSERT_TRUE(v7sim::ReadRecording(path, &boards, &error)) << error;
  std::filesystem::remove(path);
  auto report = std::make_shared<v7sim::ReplayReport>();
  auto peer = v7sim::MakeReplayPeer(boards[0], report);
  const auto write = Bytes({0x42, 0x55, 0x62, 0x75, 2, 0, 2, 0, 3, 0x10, 0, 0, 0, 0, 0, 0});
  const auto chunk1 = Bytes({1, 2});
  const auto chunk2 = Bytes({3, 4});
  ASSERT_TRUE(peer->HostWrite(write.data(), write.size()));
  ASSERT_TRUE(peer->HostWrite(chunk1.data(), 2));
  ASSERT_TRUE(peer->HostWrite(chunk2.data(), 2));
  // An answer is announced although the recorded exchange failed; the failure comes out in the
  // read below, where the host met it.
  ASSERT_TRUE(peer->HasResponse());
  uint8_t frame[16];
  size_t got = 0;
  EXPECT_FALSE(peer->HostRead(frame, sizeof frame, &got));
  // A failure that was recorded counts as a faithful replay, so nothing is reported.
  EXPECT_EQ(report->Difference(), "");
  // The request matches the one just played, but no exchange is left to answer it, and that counts
  // as a difference.
  EXPECT_FALSE(peer->HostWrite(write.data(), write.size()));
  EXPECT_NE(report->Difference().find("the recording ends after 1 exchanges"), std::string::npos);
}

}  // namespace
