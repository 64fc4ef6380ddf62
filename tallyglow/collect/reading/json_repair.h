#pragma once
// Repairs the text faults that common JSON decoders forgive: a byte that is
// not valid UTF-8, and a \u escape of a lone surrogate (text cut inside an
// emoji). Each becomes U+FFFD, so the rest of the line still counts.

#include <string>
#include <string_view>

namespace collect {

// The line with every such fault replaced; false when it had none (the
// output is then left unspecified).
bool repairJsonText(std::string_view line, std::string& repaired);

}  // namespace collect
