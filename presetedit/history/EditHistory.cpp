/*
 * Keeps undo and redo as a list of whole-form snapshots with an index to the current one, plus a
 * separate copy of the saved state. EditSession reads the form, records what changed and puts
 * snapshots back, while its restoring flag keeps those writes from being recorded. Undo, redo and
 * the check for unsaved changes first note the form, so a pending edit is counted.
 */
#include "EditHistory.h"

#include <utility>

namespace qvp {

EditorSnapshot TakeSnapshot(PresetState& state) {
  EditorSnapshot s;
  for (int i = 0; i < kPresetParameterCount; ++i) {
    s.checked[i] = state.Checked(i);
    s.values[i] = state.ControlValue(i);
  }
  return s;
}

void RestoreSnapshot(PresetState& state, const EditorSnapshot& snapshot) {
  for (int i = 0; i < kPresetParameterCount; ++i) {
    if (state.Checked(i) != snapshot.checked[i]) {
      state.SetChecked(i, snapshot.checked[i]);
    }
    if (state.ControlValue(i) != snapshot.values[i]) {
      state.SetControlValue(i, snapshot.values[i]);
    }
  }
}

EditHistory::EditHistory(const EditorSnapshot& start) : steps_{start}, saved_(start) {}

bool EditHistory::Record(const EditorSnapshot& now) {
  if (now == steps_[current_]) {
    return false;
  }
  // Drops what could have been redone: with five snapshots and current_ at 2, three stay and the
  // new one becomes index 3.
  steps_.resize(current_ + 1);
  steps_.push_back(now);
  // The limit is 1001 snapshots, since the oldest is only a state to return to, not a step.
  // Erasing it does not touch saved_, which is a copy.
  if (steps_.size() > kMaxSteps + 1) {
    steps_.erase(steps_.begin());
  }
  current_ = steps_.size() - 1;
  return true;
}

std::optional<EditorSnapshot> EditHistory::Undo() {
  if (!CanUndo()) {
    return std::nullopt;
  }
  return steps_[--current_];
}

std::optional<EditorSnapshot> EditHistory::Redo() {
  if (!CanRedo()) {
    return std::nullopt;
  }
  return steps_[++current_];
}

EditSession::EditSession(PresetState& form, std::function<void()> changed)
    : form_(form), changed_(std::move(changed)), history_(TakeSnapshot(form)) {}

bool EditSession::Note() {
  // The flag is tested first, so a half-restored form is not even read.
  if (restoring_ || !history_.Record(TakeSnapshot(form_))) {
    return false;
  }
  changed_();
  return true;
}

void EditSession::MarkSaved() {
  history_.MarkSaved();
  changed_();
}

bool EditSession::Restore(const std::optional<EditorSnapshot>& state) {
  if (!state) {
    return false;
  }
  restoring_ = true;
  RestoreSnapshot(form_, *state);
  restoring_ = false;
  changed_();
  return true;
}

bool EditSession::Undo() {
  Note();  // what a field holds typed is a step of its own
  return Restore(history_.Undo());
}

bool EditSession::Redo() {
  // An edit found here clears the redo steps, so the redo below then finds nothing and returns
  // false.
  Note();
  return Restore(history_.Redo());
}

// With the flag set, Note ignores the changes `read` makes; the last Note compares the finished
// form with the state before and adds one step at most.
void EditSession::AsOneStep(const std::function<void()>& read) {
  Note();  // a change still being made comes before
  restoring_ = true;
  read();
  restoring_ = false;
  Note();
}

bool EditSession::Modified() {
  Note();
  return history_.Modified();
}

bool EditSession::ConfirmDiscard(const std::function<SaveAnswer()>& ask,
                                 const std::function<bool()>& save) {
  if (!Modified()) {
    return true;
  }
  switch (ask()) {
    case SaveAnswer::Yes:
      return save();
    case SaveAnswer::No:
      return true;
    // Cancel returns false like a failed save, so the caller keeps the current preset.
    case SaveAnswer::Cancel:
      break;
  }
  return false;
}

namespace {

constexpr char kCaption[] = "Quavera V3 Preset Editor";

std::string BaseName(const std::string& path) {
#ifdef _WIN32
  const auto slash = path.find_last_of("/\\");
#else
  const auto slash = path.find_last_of('/');
#endif
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string EditorTitle(const std::string& path, bool modified) {
  if (path.empty() && !modified) {
    return kCaption;
  }
  const std::string name = path.empty() ? std::string("Untitled") : BaseName(path);
  return name + (modified ? "*" : "") + " - " + kCaption;
}

std::string SaveChangesQuestion(const std::string& path) {
  if (path.empty()) {
    return "Save the changes to this preset?";
  }
  return "Save the changes to \"" + BaseName(path) + "\"?";
}

}  // namespace qvp
