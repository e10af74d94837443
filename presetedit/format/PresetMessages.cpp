/*
 * Builds the editor's sentences about failed loads and saves, adding the closing full stop itself,
 * so a reason is passed without one.
 */
#include "PresetMessages.h"

namespace qvp {

std::string CannotLoadMessage(const std::string& path, const std::string& reason) {
  return "Cannot load \"" + path + "\": " + reason + ".";
}

std::string NotAPresetMessage(const std::string& path) {
  return "\"" + path + "\" is not a QVP preset file.";
}

std::string CannotSaveMessage(const std::string& path, const std::string& reason) {
  return "Cannot save \"" + path + "\": " + reason + ".";
}

}  // namespace qvp
