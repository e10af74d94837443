// The editor's undo history over the form's parameter state, whether that state holds
// changes not yet saved, and the window title that says so. Both systems' forms keep one.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "PresetFormat.h"

namespace qvp {

// Every check box and every control value of the form.
struct EditorSnapshot {
  std::array<bool, kPresetParameterCount> checked{};
  std::array<int, kPresetParameterCount> values{};
  bool operator==(const EditorSnapshot&) const = default;
};

EditorSnapshot TakeSnapshot(PresetState& state);
// Sets only what differs, so a knob that keeps its position keeps its value label.
void RestoreSnapshot(PresetState& state, const EditorSnapshot& snapshot);

// What the user answers when asked whether to save the changes.
enum class SaveAnswer { Yes, No, Cancel };

class EditHistory {
 public:
  // Old steps beyond this are forgotten; a knob turned by the mouse makes one per position.
  static constexpr std::size_t kMaxSteps = 1000;

  // Starts with no steps to undo, the start state counting as saved.
  explicit EditHistory(const EditorSnapshot& start);

  // The form is now in this state: a new step when it differs from the current one, and
  // then the steps that could have been redone are gone. True when a step was added.
  bool Record(const EditorSnapshot& now);
  bool CanUndo() const { return current_ > 0; }
  bool CanRedo() const { return current_ + 1 < steps_.size(); }
  // The state to put back, nothing when there is no step.
  std::optional<EditorSnapshot> Undo();
  std::optional<EditorSnapshot> Redo();

  // The current state is what the file now holds.
  void MarkSaved() { saved_ = steps_[current_]; }
  bool Modified() const { return !saved_ || *saved_ != steps_[current_]; }

 private:
  std::vector<EditorSnapshot> steps_;
  std::size_t current_ = 0;
  std::optional<EditorSnapshot> saved_;
};

// The history of one form's controls: what each system's form calls when a control
// changes, to undo or redo, and around a load.
class EditSession {
 public:
  // The form's state as it is now is the start, counting as saved. `changed` runs after
  // every step made, taken back or forward, and after MarkSaved (the title follows it).
  EditSession(PresetState& form, std::function<void()> changed);

  // A control changed; true when that made a step. Changes made while a load or an undo
  // puts values back are not steps of their own.
  bool Note();
  // True when a step was taken back or forward (the controls then hold it).
  bool Undo();
  bool Redo();
  // Runs `read`, whose changes of the controls make one step.
  void AsOneStep(const std::function<void()>& read);
  void MarkSaved();
  bool Modified();
  // As of the last step noted, without reading the controls again.
  bool ModifiedAsNoted() const { return history_.Modified(); }
  // With unsaved changes asks; Yes then runs `save`. False when the user cancels or the
  // save does not go through.
  bool ConfirmDiscard(const std::function<SaveAnswer()>& ask, const std::function<bool()>& save);

 private:
  bool Restore(const std::optional<EditorSnapshot>& state);

  PresetState& form_;
  std::function<void()> changed_;
  EditHistory history_;
  bool restoring_ = false;
};

// "name.QVP* - Quavera V3 Preset Editor" while there are unsaved changes; the plain caption
// with no file and no change. `path` is UTF-8, empty for no file.
std::string EditorTitle(const std::string& path, bool modified);
// The question asked before unsaved changes would be lost.
std::string SaveChangesQuestion(const std::string& path);

}  // namespace qvp
