/*
 * Feeds argument lists to the command line parser and checks its two outcomes: no exit status and
 * perhaps a file, or an exit status with text for output or error.
 */
#include <gtest/gtest.h>

#include "EditorCommandLine.h"
#include "v7/Version.h"

namespace qvp {
namespace {

TEST(EditorCommandLineTest, FileHelpVersionAndMistakes) {
  const auto none = ParseEditorCommandLine({"v3presetedit"});
  EXPECT_FALSE(none.exitStatus);
  EXPECT_FALSE(none.file);

  // A name that is not ASCII passes through unchanged.
  const auto file = ParseEditorCommandLine({"v3presetedit", "caf\xC3\xA9 \xE2\x82\xAC.QVP"});
  EXPECT_FALSE(file.exitStatus);
  EXPECT_EQ(file.file, "caf\xC3\xA9 \xE2\x82\xAC.QVP");

  const auto version = ParseEditorCommandLine({"v3presetedit", "--version"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.output, std::string("v3presetedit ") + V7_VERSION + "\n");

  const auto help = ParseEditorCommandLine({"v3presetedit", "--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_NE(help.output.find("FILE"), std::string::npos) << help.output;
  EXPECT_NE(help.output.find("--version"), std::string::npos) << help.output;

  // An unknown option and a second file name must both fail. value_or(0) turns a missing status
  // into 0, so arguments that are wrongly accepted fail the check as well.
  for (const char* wrong : {"--nonsense", "two"}) {
    const auto bad = ParseEditorCommandLine({"v3presetedit", "a.QVP", wrong});
    EXPECT_NE(bad.exitStatus.value_or(0), 0) << wrong;
    EXPECT_FALSE(bad.error.empty()) << wrong;
    EXPECT_TRUE(bad.output.empty()) << wrong;
  }
}

}  // namespace
}  // namespace qvp
