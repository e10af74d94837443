// The start-up hint for boards the user may not open.
#include "access.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/Enumerator_Core.h"

namespace {

// An enumerator that found no board and passed over the devices it is given.
class Refusing : public Enumerator_Core {
 public:
  explicit Refusing(const std::vector<const char*>& reasons) : Enumerator_Core(kAnyId, kAnyId) {
    for (const char* reason : reasons) {
      AddSkipReason(reason);
    }
    Search();
  }
  LumoRpc::UsbDevice* OpenDevice() override { return nullptr; }

 protected:
  bool StepTo(int32_t) override { return false; }
};

// A scratch file rather than one in memory, which Windows lacks.
std::string Hint(LumoRpc::Enumerator* e) {
  char buffer[1024] = {};
  FILE* out = std::tmpfile();
  const bool wrote = write_access_hint(e, out);
  std::rewind(out);
  const size_t n = std::fread(buffer, 1, sizeof buffer - 1, out);
  std::fclose(out);
  EXPECT_EQ(wrote, n > 0);
  return std::string(buffer, n);
}

TEST(AccessHint, NamesTheRefusedBoardAndTheRule) {
  Refusing e({"bus 1 device 4 (f055:0007): interface is busy (claimed by another program)",
              "bus 1 device 5 (f055:0007): permission denied"});
  EXPECT_STREQ(access_denied_reason(&e), "bus 1 device 5 (f055:0007): permission denied");
  const std::string hint = Hint(&e);
  EXPECT_EQ(hint.rfind("v7manager: a board could not be opened: bus 1 device 5 (f055:0007): "
                       "permission denied\n",
                       0),
            0u)
      << hint;
  EXPECT_NE(hint.find("70-v7-boards.rules"), std::string::npos);
}

TEST(AccessHint, SilentWithoutALackOfPermission) {
  Refusing busy({"bus 1 device 4 (f055:0007): interface is busy (claimed by another program)"});
  Refusing none({});
  EXPECT_EQ(Hint(&busy), "");
  EXPECT_EQ(Hint(&none), "");
  EXPECT_EQ(Hint(nullptr), "");
  EXPECT_EQ(access_denied_reason(nullptr), nullptr);
}

}  // namespace
