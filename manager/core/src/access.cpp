/*
 * Picks out, from the reasons an enumerator gives for skipping boards, the first that ends in a
 * permission error, and prints it with setup advice. The hint relies on the search returning null
 * to stay silent.
 */
#include "access.h"

#include <cstring>

namespace {

constexpr const char* kPermissionDenied = "permission denied";

bool ends_with(const char* text, const char* suffix) {
  const size_t n = std::strlen(text);
  const size_t m = std::strlen(suffix);
  // The length test comes first: without it, a text shorter than the suffix would put the pointer
  // before its start.
  return n >= m && std::strcmp(text + n - m, suffix) == 0;
}

}  // namespace

const char* access_denied_reason(LumoRpc::Enumerator* enumerator) {
  if (enumerator == nullptr) {
    return nullptr;
  }
  // A null reason ends the list, so other reasons are passed over until a match or that end.
  for (uint32_t i = 0; const char* reason = LumoRpcGetSkipReason(enumerator, i); ++i) {
    if (ends_with(reason, kPermissionDenied)) {
      return reason;
    }
  }
  return nullptr;
}

bool write_access_hint(LumoRpc::Enumerator* enumerator, FILE* out) {
  const char* reason = access_denied_reason(enumerator);
  if (reason == nullptr) {
    return false;
  }
  std::fprintf(out,
               "v7manager: a board could not be opened: %s\n"
               "To use boards without root, install the udev rule that lets the user at the\n"
               "seat open them: the v7tools package installs it, or from a build\n"
               "  sudo cmake --install BUILD_DIR --prefix /usr\n"
               "puts 70-v7-boards.rules and its probe v7-board-probe into /usr/lib/udev.\n"
               "Then plug the board in again.\n",
               reason);
  return true;
}
