// The exchange: request frames byte for byte, refused shapes, every response form,
// the two-read response, buffer growth, the error latch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ScriptedDevice.h"

namespace {

Bytes Header(uint16_t chunkLength, uint16_t chunkCount, uint16_t command, uint16_t argWords) {
  return {0x42,
          0x55,
          0x62,
          0x75,
          static_cast<uint8_t>(chunkLength),
          static_cast<uint8_t>(chunkLength >> 8),
          static_cast<uint8_t>(chunkCount),
          static_cast<uint8_t>(chunkCount >> 8),
          static_cast<uint8_t>(command),
          static_cast<uint8_t>(command >> 8),
          static_cast<uint8_t>(argWords),
          static_cast<uint8_t>(argWords >> 8),
          0,
          0,
          0,
          0};
}

TEST(CallRequest, FourArgumentBytesGoOutAsOneTwentyByteTransfer) {
  ScriptedDevice dev;
  dev.Respond(LongFrame(0, 0));
  const uint8_t args[4] = {0xA1, 0xB2, 0xC3, 0xD4};
  ASSERT_TRUE(dev.Call(0x23E9, args, 4, nullptr, 0, 0));
  ASSERT_EQ(dev.writes.size(), 1u);
  EXPECT_EQ(dev.writes[0], Concat({Header(0, 0, 0x23E9, 2), {0xA1, 0xB2, 0xC3, 0xD4}}));
  EXPECT_EQ(dev.flushes, 1u);
  EXPECT_EQ(dev.readAsks, std::vector<uint32_t>{512});
}

TEST(CallRequest, DataPhaseFollowsAsOneTransferPerChunk) {
  ScriptedDevice dev;
  dev.Respond(LongFrame(0, 0));
  Bytes data(32 * 64);
  for (size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<uint8_t>(i * 7);
  }
  ASSERT_TRUE(dev.Call(CMD_PROG_WRITE, nullptr, 0, data.data(), 64, 32));
  ASSERT_EQ(dev.writes.size(), 33u);
  EXPECT_EQ(dev.writes[0], Header(64, 32, CMD_PROG_WRITE, 0));
  for (size_t i = 0; i < 32; ++i) {
    EXPECT_EQ(dev.writes[1 + i], Bytes(data.begin() + i * 64, data.begin() + (i + 1) * 64))
        << "chunk " << i;
  }
}

// Any of data, chunk length or count missing means no data phase at all.
struct NoDataCase {
  const char* name;
  bool withData;
  uint32_t chunkLength;
  uint32_t chunkCount;
};

class CallWithoutDataPhase : public testing::TestWithParam<NoDataCase> {};

TEST_P(CallWithoutDataPhase, HeaderHoldsZeroesAndNoChunkIsSent) {
  const NoDataCase& c = GetParam();
  ScriptedDevice dev;
  dev.Respond(LongFrame(0, 0));
  const Bytes data(256, 0xEE);
  ASSERT_TRUE(dev.Call(0x1234, nullptr, 0, c.withData ? data.data() : nullptr, c.chunkLength,
                       c.chunkCount));
  ASSERT_EQ(dev.writes.size(), 1u);
  EXPECT_EQ(dev.writes[0], Header(0, 0, 0x1234, 0));
}

INSTANTIATE_TEST_SUITE_P(Cases, CallWithoutDataPhase,
                         testing::Values(NoDataCase{"CountZero", true, 64, 0},
                                         NoDataCase{"LengthZero", true, 0, 4},
                                         NoDataCase{"DataNone", false, 64, 4}),
                         CaseName);

// Refused before any transfer; the latch stays clear and the last response is gone.
struct RefusedCase {
  const char* name;
  bool withArgs;
  uint32_t argsLength;
  uint32_t chunkLength;
  uint32_t chunkCount;
};

class CallRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(CallRefused, WithoutTrafficOrLatch) {
  const RefusedCase& c = GetParam();
  ScriptedDevice dev;
  dev.Respond(LongFrame(7, 3));
  ASSERT_TRUE(dev.Call(0x1000, nullptr, 0, nullptr, 0, 0));
  ASSERT_EQ(dev.GetResponseLength(), 3u);
  const size_t before = dev.Traffic();

  const Bytes args(200, 0x11);
  const Bytes data(0x20000, 0x22);
  EXPECT_FALSE(dev.Call(0x1000, c.withArgs ? args.data() : nullptr, c.argsLength,
                        c.chunkLength ? data.data() : nullptr, c.chunkLength, c.chunkCount));
  EXPECT_EQ(dev.Traffic(), before);
  EXPECT_TRUE(dev.IsConnected());
  EXPECT_EQ(dev.GetResponseLength(), 0u);
  EXPECT_EQ(dev.GetResponseStatus(), 7u);

  // The connection still works.
  dev.Respond(LongFrame(0, 1));
  EXPECT_TRUE(dev.Call(0x1000, nullptr, 0, nullptr, 0, 0));
  EXPECT_EQ(dev.GetResponseLength(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CallRefused,
    testing::Values(RefusedCase{"ArgsTooLong", true, 130, 0, 0},
                    RefusedCase{"ArgsOdd", true, 3, 0, 0},
                    RefusedCase{"ArgsNoneWithLength", false, 2, 0, 0},
                    RefusedCase{"ArgsGivenWithoutLength", true, 0, 0, 0},
                    RefusedCase{"ChunkLengthBeyondHeaderField", false, 0, 0x10000, 1},
                    RefusedCase{"ChunkCountBeyondHeaderField", false, 0, 2, 0x10000}),
    CaseName);

TEST(CallRequest, LargestShapesTheHeaderCarriesAreSent) {
  ScriptedDevice dev;
  dev.Respond(LongFrame(0, 0));
  const Bytes args(128, 0x5A);
  const Bytes data(0xFFFF, 0x3C);
  ASSERT_TRUE(dev.Call(0x0001, args.data(), 128, data.data(), 0xFFFF, 1));
  ASSERT_EQ(dev.writes.size(), 2u);
  EXPECT_EQ(dev.writes[0], Concat({Header(0xFFFF, 1, 1, 64), args}));
  EXPECT_EQ(dev.writes[1], data);
}

// Response forms: status, payload length and where the payload starts.
struct ResponseCase {
  const char* name;
  Bytes frame;
  uint16_t status;
  uint32_t words;
  size_t dataOffset;
};

Bytes ShortFrame(uint16_t status, size_t totalBytes) {
  Bytes f(totalBytes);
  for (size_t i = 8; i < totalBytes; ++i) {
    f[i] = static_cast<uint8_t>(i);
  }
  f[2] = 0x73;
  f[3] = 0x74;
  f[6] = static_cast<uint8_t>(status);
  f[7] = static_cast<uint8_t>(status >> 8);
  return f;
}

Bytes WithMagic(Bytes f, uint8_t lo, uint8_t hi) {
  f[2] = lo;
  f[3] = hi;
  return f;
}

Bytes Truncated(Bytes f, size_t n) {
  f.resize(n);
  return f;
}

class CallResponse : public testing::TestWithParam<ResponseCase> {};

TEST_P(CallResponse, StatusLengthAndPayload) {
  const ResponseCase& c = GetParam();
  ScriptedDevice dev;
  dev.Respond(c.frame);
  ASSERT_TRUE(dev.Call(0x23E8, nullptr, 0, nullptr, 0, 0));
  EXPECT_EQ(dev.readAsks.size(), 1u);
  EXPECT_EQ(dev.GetResponseStatus(), c.status);
  EXPECT_EQ(dev.GetResponseLength(), c.words);
  ASSERT_NE(dev.GetResponseData(), nullptr);
  if (c.words != 0) {
    const size_t bytes = 2 * size_t{c.words};
    ASSERT_LE(c.dataOffset + bytes, c.frame.size());
    EXPECT_EQ(0, std::memcmp(dev.GetResponseData(), c.frame.data() + c.dataOffset, bytes));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CallResponse,
    testing::Values(ResponseCase{"Long", LongFrame(0x0102, 5), 0x0102, 5, 10},
                    ResponseCase{"LongEmpty", LongFrame(3, 0), 3, 0, 10},
                    // Surplus after the announced payload stays outside it.
                    ResponseCase{"LongWithSurplus", Concat({LongFrame(0, 2), Bytes(30, 0xAB)}), 0,
                                 2, 10},
                    ResponseCase{"Short40Bytes", ShortFrame(9, 40), 9, 16, 8},
                    ResponseCase{"ShortOddLength", ShortFrame(0, 41), 0, 16, 8},
                    ResponseCase{"ShortHeaderOnly", ShortFrame(4, 8), 4, 0, 8},
                    ResponseCase{"ForeignMagic", WithMagic(LongFrame(6, 10), 0x12, 0x34), 6, 0, 8},
                    // Eight bytes or fewer: no payload, whatever the magic.
                    ResponseCase{"LongMagicIn8Bytes", Truncated(LongFrame(2, 4), 8), 2, 0, 8},
                    // Cut before the status field: a status no caller takes for success.
                    ResponseCase{"ShortMagicIn7Bytes", Truncated(ShortFrame(0, 20), 7),
                                 LUMORPC_STATUS_CUT, 0, 8}),
    CaseName);

TEST(CallResponse, DataIsNoneUntilTheFirstResponse) {
  ScriptedDevice dev;
  EXPECT_EQ(dev.GetResponseData(), nullptr);
  EXPECT_EQ(dev.GetResponseLength(), 0u);
  EXPECT_FALSE(dev.Call(0x1000, nullptr, 2, nullptr, 0, 0));
  EXPECT_EQ(dev.GetResponseData(), nullptr);
}

// Header fields the board did not send read as 0, never as the request bytes that the
// frame buffer held before the read.
TEST(CallResponse, UndeliveredHeaderBytesReadAsZero) {
  ScriptedDevice dev;
  const Bytes data(2 * 0x0101, 0xFF);  // the request header carries 01 01 at offset 6
  dev.Respond({0x00, 0x00, 0x53, 0x74});
  ASSERT_TRUE(dev.Call(0xFFFF, nullptr, 0, data.data(), 2, 0x0101));
  EXPECT_EQ(dev.GetResponseStatus(), LUMORPC_STATUS_CUT);
  EXPECT_EQ(dev.GetResponseLength(), 0u);

  // Nine bytes of a long header: the length's high byte never arrived, so the total
  // is 10 + 2 * 0x00FF (not 0xFF high byte of the command) and the rest is asked for.
  dev.Respond(Truncated(LongFrame(1, 0xFF), 9));
  dev.Respond(Bytes(10, 0x44));
  ASSERT_TRUE(dev.Call(0xFFFF, nullptr, 0, nullptr, 0, 0));
  EXPECT_EQ(dev.readAsks.back(), 10u + 2 * 0xFF - 9);
  EXPECT_EQ(dev.GetResponseStatus(), 1u);
  EXPECT_EQ(dev.GetResponseLength(), 4u);  // 18 bytes arrived
}

TEST(CallTwoReads, ResponseBeyond512BytesArrivesInTwoReads) {
  ScriptedDevice dev;
  const Bytes frame = LongFrame(0x0042, 295);
  ASSERT_EQ(frame.size(), 600u);
  dev.Respond(frame);
  ASSERT_TRUE(dev.Call(CMD_SLOT_INFO, nullptr, 0, nullptr, 0, 0));
  EXPECT_EQ(dev.readAsks, (std::vector<uint32_t>{512, 88}));
  EXPECT_EQ(dev.GetResponseStatus(), 0x42u);
  EXPECT_EQ(dev.GetResponseLength(), 295u);
  EXPECT_EQ(0, std::memcmp(dev.GetResponseData(), frame.data() + 10, 590));
}

// A board that announces more than it sends: the call completes, but the payload
// reported is only what arrived.
TEST(CallTwoReads, ShortSecondReadReportsOnlyWhatArrived) {
  ScriptedDevice dev;
  const Bytes frame = Truncated(LongFrame(0, 295), 532);
  dev.Respond(frame);
  ASSERT_TRUE(dev.Call(CMD_SLOT_INFO, nullptr, 0, nullptr, 0, 0));
  EXPECT_EQ(dev.readAsks, (std::vector<uint32_t>{512, 88}));
  EXPECT_EQ(dev.GetResponseLength(), (532u - 10) / 2);
  EXPECT_EQ(0, std::memcmp(dev.GetResponseData(), frame.data() + 10, 522));
  EXPECT_TRUE(dev.IsConnected());
}

// A failed second read: the payload beyond the first read is not what the board sent,
// so the call fails and latches, with the status recorded and only the first read's
// words reported.
TEST(CallTwoReads, FailedSecondReadFailsTheCallAndLatches) {
  ScriptedDevice dev;
  const Bytes frame = LongFrame(0x0033, 295);
  dev.Respond(Truncated(frame, 512));
  dev.FailNextRead();
  EXPECT_FALSE(dev.Call(CMD_SLOT_INFO, nullptr, 0, nullptr, 0, 0));
  EXPECT_EQ(dev.readAsks, (std::vector<uint32_t>{512, 88}));
  EXPECT_FALSE(dev.IsConnected());
  EXPECT_EQ(dev.GetResponseStatus(), 0x33u);
  EXPECT_EQ(dev.GetResponseLength(), (512u - 10) / 2);
  EXPECT_EQ(0, std::memcmp(dev.GetResponseData(), frame.data() + 10, 502));

  const size_t before = dev.Traffic();
  dev.Respond(LongFrame(0, 0));
  EXPECT_FALSE(dev.Call(CMD_SLOT_INFO, nullptr, 0, nullptr, 0, 0));
  EXPECT_EQ(dev.Traffic(), before);
}

TEST(CallTwoReads, OddFirstReadContinuesAtTheEvenOffset) {
  ScriptedDevice dev;
  // 511 bytes in the first read of a 600-byte frame: the second read of 89 bytes
  // lands at offset 510, over the first read's last byte.
  Bytes frame = LongFrame(0, 295);
  dev.in.push_back({Bytes(frame.begin(), frame.begin() + 511), false});
  dev.Respond(Bytes(frame.begin() + 510, frame.end()));
  ASSERT_TRUE(dev.Call(CMD_SLOT_INFO, nullptr, 0, nullptr, 0, 0));
  EXPECT_EQ(dev.readAsks, (std::vector<uint32_t>{512, 89}));
  EXPECT_EQ(dev.GetResponseLength(), 294u);  // 510 + 89 bytes arrived of the 600
  EXPECT_EQ(0, std::memcmp(dev.GetResponseData(), frame.data() + 10, 588));
}

TEST(CallBuffer, GrowsByDoublingAndIsReused) {
  ScriptedDevice dev;
  EXPECT_EQ(dev.GetResponseCapacity(), 0u);
  dev.Respond(LongFrame(0, 4));
  ASSERT_TRUE(dev.Call(1, nullptr, 0, nullptr, 0, 0));
  EXPECT_EQ(dev.GetResponseCapacity(), 512u);

  dev.Respond(LongFrame(0, 745));  // 1500 bytes
  ASSERT_TRUE(dev.Call(1, nullptr, 0, nullptr, 0, 0));
  EXPECT_EQ(dev.GetResponseCapacity(), 2048u);
  EXPECT_EQ(dev.readAsks.back(), 1500u - 512);
  EXPECT_EQ(dev.GetResponseLength(), 745u);
  const uint8_t* big = dev.GetResponseData();

  const Bytes frame = LongFrame(0, 295);  // 600 bytes
  dev.Respond(frame);
  ASSERT_TRUE(dev.Call(1, nullptr, 0, nullptr, 0, 0));
  EXPECT_EQ(dev.GetResponseCapacity(), 2048u);
  EXPECT_EQ(dev.GetResponseData(), big);
  EXPECT_EQ(0, std::memcmp(dev.GetResponseData(), frame.data() + 10, 590));
}

TEST(CallBuffer, FirstResponseOf1500BytesDoublesFrom512To2048) {
  ScriptedDevice dev;
  dev.Respond(LongFrame(0, 745));
  ASSERT_TRUE(dev.Call(1, nullptr, 0, nullptr, 0, 0));
  EXPECT_EQ(dev.GetResponseCapacity(), 2048u);
}

// Where a transfer fails: the call fails, the latch is set, and from then on every
// call fails without traffic; identity and the last status survive.
struct LatchCase {
  const char* name;
  size_t failWrite;  // 0: the first read fails instead
  size_t writesSent;
};

class CallLatch : public testing::TestWithParam<LatchCase> {};

TEST_P(CallLatch, FailedTransferRetiresTheConnection) {
  const LatchCase& c = GetParam();
  ScriptedDevice dev;
  dev.SetIds(0xF055, 0x0007, 0x0100);
  dev.SetProduct("V7 Board");
  dev.Respond(LongFrame(0x0055, 1));
  ASSERT_TRUE(dev.Call(1, nullptr, 0, nullptr, 0, 0));

  dev.writes.clear();
  dev.writeAttempts = 0;
  dev.failWrite = c.failWrite;
  if (c.failWrite == 0) {
    dev.FailNextRead();
  }
  const Bytes data(8 * 16, 0x01);
  EXPECT_FALSE(dev.Call(CMD_PROG_WRITE, nullptr, 0, data.data(), 16, 8));
  EXPECT_EQ(dev.writes.size(), c.writesSent);
  EXPECT_FALSE(dev.IsConnected());
  EXPECT_EQ(dev.GetResponseStatus(), 0x55u);

  const size_t before = dev.Traffic();
  dev.failWrite = 0;
  dev.Respond(LongFrame(0, 0));
  const uint8_t args[2] = {1, 0};
  EXPECT_FALSE(dev.Call(CMD_PROG_INFO, args, 2, nullptr, 0, 0));
  EXPECT_FALSE(dev.Call(CMD_PROG_END, nullptr, 0, nullptr, 0, 0));
  EXPECT_EQ(dev.Traffic(), before);
  EXPECT_FALSE(dev.IsConnected());
  EXPECT_EQ(dev.GetVendorId(), 0xF055);
  EXPECT_EQ(dev.GetProductId(), 0x0007);
  EXPECT_EQ(dev.GetDeviceRelease(), 0x0100);
  EXPECT_STREQ(dev.GetProduct(), "V7 Board");
}

INSTANTIATE_TEST_SUITE_P(Points, CallLatch,
                         testing::Values(LatchCase{"RequestWrite", 1, 0},
                                         LatchCase{"FifthChunk", 6, 5},
                                         LatchCase{"FirstRead", 0, 9}),
                         CaseName);

TEST(Identity, SettersCopyTheirStrings) {
  ScriptedDevice dev;
  EXPECT_EQ(dev.GetManufacturer(), nullptr);
  EXPECT_EQ(dev.GetVendorId(), 0u);
  char text[] = "Maker";
  dev.SetManufacturer(text);
  dev.SetSerialNumber("S1");
  text[0] = 'X';
  EXPECT_STREQ(dev.GetManufacturer(), "Maker");
  EXPECT_STREQ(dev.GetSerialNumber(), "S1");
  EXPECT_EQ(dev.GetProduct(), nullptr);
  dev.SetSerialNumber(nullptr);
  EXPECT_EQ(dev.GetSerialNumber(), nullptr);
}

}  // namespace
