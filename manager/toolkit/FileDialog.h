// The file-open dialog behind "Browse". Tests replace the dialog through
// set_open_file_dialog, so that they never block on a window.
#pragma once

#include <functional>
#include <optional>
#include <string>

// The filter as the user sees it.
inline constexpr const char* kOpenFilterName = "Quavera Files";
inline constexpr const char* kOpenFilterPatterns = "*.QVB;*.QVR;*.QVP;*.BIN";

// The dialog's name filter: the patterns in upper and lower case, so that files with
// lower-case extensions show on a case-sensitive file system too.
std::string open_dialog_name_filter();

// The chosen path (UTF-8), or none when the user cancelled.
using OpenFileDialog = std::function<std::optional<std::string>()>;

std::optional<std::string> open_file_dialog();
// An empty function restores the system dialog.
void set_open_file_dialog(OpenFileDialog dialog);
