#pragma once
// Strict decoding of OpenCode's message and part JSON: keys match without
// regard to case (an exact match first), other keys are ignored, a null
// leaves the field empty, and a value of the wrong kind (a fractional or
// quoted count, say) makes the whole record undecodable.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace collect {

struct OpenCodeMessageRow {
  std::string Role;
  std::string ModelID;
  std::string ProviderID;
};

struct OpenCodeCache {
  int64_t Write = 0;
  int64_t Read = 0;
};

struct OpenCodeTokens {
  int64_t Total = 0;
  int64_t Input = 0;
  int64_t Output = 0;
  int64_t Reasoning = 0;
  OpenCodeCache Cache;
};

struct OpenCodePartRow {
  std::string Type;
  OpenCodeTokens Tokens;
};

std::optional<OpenCodeMessageRow> decodeOpenCodeMessage(std::string_view json);
std::optional<OpenCodePartRow> decodeOpenCodePart(std::string_view json);

}  // namespace collect
