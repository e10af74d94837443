// What the user picked: the slot half and the file half of the enabling rules.
#include "choice.h"

// Returns the single shared instance by reference, so writes through it are seen by both enabling
// rules.
choice_t& remembered_choice() {
  static choice_t choice;
  return choice;
}

void choice_update(const uint8_t* slot_type, const uint64_t* slot_size, const uint8_t* file_type,
                   const uint64_t* file_size) {
  choice_t& c = remembered_choice();
  // Null leaves a field alone, so a slot selection can change without losing the chosen file, and
  // the reverse.
  if (slot_type != nullptr) {
    c.chosen_slot_type = *slot_type;
  }
  if (slot_size != nullptr) {
    c.chosen_slot_size = *slot_size;
  }
  if (file_type != nullptr) {
    c.chosen_file_type = *file_type;
  }
  if (file_size != nullptr) {
    c.chosen_file_size = *file_size;
  }
}

bool choice_actions_enabled() {
  const choice_t& c = remembered_choice();
  return c.chosen_slot_type != TYPE_NONE && c.chosen_slot_size != 0;
}

bool choice_upload_enabled() {
  const choice_t& c = remembered_choice();
  // Equality is allowed: an 8 MiB file fits an 8 MiB slot of the same type, but one byte more
  // disables the upload.
  return choice_actions_enabled() && c.chosen_file_type != TYPE_NONE && c.chosen_file_size != 0 &&
         c.chosen_file_type == c.chosen_slot_type && c.chosen_file_size <= c.chosen_slot_size;
}

void choice_reset() {
  remembered_choice() = choice_t{};
}

void slot_choice(const App* app, uint32_t row, uint8_t* type, uint64_t* size) {
  // The bounds test must precede the slots access. A continued_from of 0 marks a row that starts
  // its own slot.
  if (row < app->slot_count && app->slots[row].continued_from == 0) {
    *type = app->slots[row].type;
    *size = app->slots[row].size;
  } else {
    *type = TYPE_NONE;
    *size = 0;
  }
}
