// OpenCode's message and part decoding on arbitrary bytes: no crash, and a
// decoded part is stable when decoded again.
#include <cstdlib>
#include <string_view>

#include "tallyglow/collect/opencode/opencode_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  (void)collect::decodeOpenCodeMessage(json);
  const auto part = collect::decodeOpenCodePart(json);
  const auto again = collect::decodeOpenCodePart(json);
  if (part.has_value() != again.has_value()) std::abort();
  if (part && (part->Type != again->Type || part->Tokens.Total != again->Tokens.Total ||
               part->Tokens.Cache.Read != again->Tokens.Cache.Read)) {
    std::abort();
  }
  return 0;
}
