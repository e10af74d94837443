// What the editor tells the user when a preset file could not be used. Paths and reasons
// are UTF-8.
#pragma once

#include <string>

namespace qvp {

std::string CannotLoadMessage(const std::string& path, const std::string& reason);
std::string NotAPresetMessage(const std::string& path);
std::string CannotSaveMessage(const std::string& path, const std::string& reason);

}  // namespace qvp
