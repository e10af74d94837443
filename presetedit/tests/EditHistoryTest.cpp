/*
 * Drives the undo history with snapshots that differ in a single value, checking its step limit
 * and when it counts as modified, then checks the window title and the save question built from a
 * file path.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "EditHistory.h"

namespace qvp {
namespace {

EditorSnapshot WithValue(int value) {
  EditorSnapshot s;
  s.values[0] = value;
  return s;
}

TEST(EditHistoryTest, KeepsTheNewestStepsAndKnowsTheSavedState) {
  EditHistory history(WithValue(0));
  EXPECT_FALSE(history.Modified());
  EXPECT_FALSE(history.Record(WithValue(0)));  // no change, no step
  // Runs through the values 0 to kMaxSteps + 5. With kMaxSteps steps kept, the oldest state that
  // undo can still reach is 5.
  for (int i = 1; i <= static_cast<int>(EditHistory::kMaxSteps) + 5; ++i) {
    ASSERT_TRUE(history.Record(WithValue(i)));
  }
  // Saved at the newest state, so undoing makes the history modified and redoing to the end clears
  // that again.
  history.MarkSaved();
  std::size_t undone = 0;
  std::optional<EditorSnapshot> last;
  while (auto s = history.Undo()) {
    last = s;
    ++undone;
  }
  EXPECT_EQ(undone, EditHistory::kMaxSteps);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->values[0], 5);  // the oldest five are forgotten
  EXPECT_TRUE(history.Modified());
  while (history.Redo()) {
  }
  EXPECT_FALSE(history.Modified());
}

TEST(EditHistoryTest, TitlesAndQuestions) {
  EXPECT_EQ(EditorTitle("", false), "Quavera V3 Preset Editor");
  EXPECT_EQ(EditorTitle("", true), "Untitled* - Quavera V3 Preset Editor");
  EXPECT_EQ(EditorTitle("/some/where/a.QVP", false), "a.QVP - Quavera V3 Preset Editor");
  EXPECT_EQ(EditorTitle("/some/where/a.QVP", true), "a.QVP* - Quavera V3 Preset Editor");
#ifdef _WIN32
  EXPECT_EQ(EditorTitle("C:\\presets\\b.QVP", true), "b.QVP* - Quavera V3 Preset Editor");
#endif
  EXPECT_EQ(SaveChangesQuestion("/x/a.QVP"), "Save the changes to \"a.QVP\"?");
}

}  // namespace
}  // namespace qvp
