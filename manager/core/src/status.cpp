// The status line's sentences.
#include "status.h"

#include "app.h"
#include "file_service.h"
#include "slot_table.h"

// Builds the sentences of the status line from an inspected file, a slot or a count of boards. The
// kind and reason helpers return fixed fragments that fit into the middle of a sentence, and the
// public text functions join them with numbers and sizes. Slot numbers are printed as given and
// count from 1, since 0 stands for no selection.
const char* file_kind_text(uint8_t type) {
  switch (type) {
    case TYPE_PRESET:
      return "a QVP preset";
    case TYPE_FIRMWARE:
      return "a firmware image";
    case TYPE_SOUNDBANK:
      return "a soundbank";
    default:
      return "not recognised";
  }
}

const char* slot_kind_text(uint8_t type) {
  switch (type) {
    case TYPE_PRESET:
      return "presets";
    case TYPE_FIRMWARE:
      return "firmware";
    case TYPE_SOUNDBANK:
      return "soundbanks";
    default:
      return "content of an unknown type";
  }
}

namespace {

std::string slot_name(uint32_t slot) {
  return "slot " + std::to_string(slot);
}

// As the file row and the slot table show them.
std::string shown_file_size(uint64_t bytes) {
  char text[16];
  file_size_text(bytes, text);
  return text;
}
// The slot table rounds to the nearest unit while file sizes round up, so a file one byte over a 1
// MiB slot reads as 2 MiB against 1 MiB.
std::string shown_slot_size(uint64_t bytes) {
  char text[16];
  slot_size_text(static_cast<uint32_t>(bytes), text);
  return text;
}

// Both callers word a count of zero themselves before they get here.
std::string boards(uint32_t count) {
  return std::to_string(count) + (count == 1 ? " board" : " boards");
}

}  // namespace

const char* file_open_reason(uint32_t code) {
  switch (code) {
    case FILE_NO_PATH:
      return "its folder does not exist";
    case FILE_NO_FILE:
      return "there is no such file";
    case FILE_NAME_TOO_LONG:
      return "its name is too long";
    case FILE_NO_ACCESS:
      return "it may not be read, or it is not a file";
    case FILE_LOCKED:
      return "another program holds it";
    default:
      return "the system refused it";
  }
}

// The first rule that fails decides the sentence, so the order matters: the file's own problems
// come before the slot's, and type and size are compared only once both sides are known.
std::string upload_rule_text(const inspection_t& file, uint32_t slot, uint8_t slot_type,
                             uint64_t slot_size) {
  if (!file.opened) {
    return std::string("The file cannot be opened: ") + file_open_reason(file.open_code) + ".";
  }
  if (file.type == TYPE_NONE) {
    return "The file is not recognised: it is no firmware image, soundbank or QVP preset.";
  }
  // inspect_path leaves the size at zero when the query fails.
  if (file.size == 0) {
    return "The file's size could not be read.";
  }
  if (slot == 0) {
    return std::string("The file is ") + file_kind_text(file.type) +
           ": select a slot to upload it into.";
  }
  if (slot_type == TYPE_NONE || slot_size == 0) {
    return "Slot " + std::to_string(slot) + " takes no upload: select another slot.";
  }
  if (file.type != slot_type) {
    return std::string("The file is ") + file_kind_text(file.type) + "; " + slot_name(slot) +
           " takes " + slot_kind_text(slot_type) + ".";
  }
  // Compares exact bytes, not the rounded texts; a file of exactly the slot's size passes.
  if (file.size > slot_size) {
    return "The file (" + shown_file_size(file.size) + ") is larger than " + slot_name(slot) +
           " (" + shown_slot_size(slot_size) + ").";
  }
  // The board's chunk size plays no part here. upload_work checks the fit again with it and can
  // still refuse the file.
  return std::string("Ready to upload ") + file_kind_text(file.type) + " into " + slot_name(slot) +
         ".";
}

std::string uploaded_text(const char* path, uint32_t slot, const char* board) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') {
      name = p + 1;
    }
  }
  return std::string("Uploaded \"") + name + "\" into " + slot_name(slot) + " of " + board + ".";
}

std::string verified_text(uint32_t slot) {
  return "Slot " + std::to_string(slot) + " passed verification.";
}

std::string cleared_text(uint32_t slot) {
  return "Slot " + std::to_string(slot) + " was cleared.";
}

std::string boards_found_text(uint32_t count) {
  return count == 0 ? std::string("No board found.") : boards(count) + " found.";
}

// The attached part starts in lower case because it always follows other words. With one board
// left and lost set, the result is "The selected board is gone; 1 board is attached."
std::string boards_changed_text(uint32_t count, bool lost) {
  std::string attached = count == 0 ? std::string("no board is attached")
                                    : boards(count) + (count == 1 ? " is" : " are") + " attached";
  if (lost) {
    return "The selected board is gone; " + attached + ".";
  }
  return "A device was plugged in or out: " + attached + ".";
}
