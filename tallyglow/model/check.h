#pragma once
// One finding of `tallyglow doctor`: a name, how it stands, and one line in
// plain words. Assistants contribute checks of their own.

#include <string>

namespace model {

enum class CheckLevel { ok, warn, fail };

struct Check {
  std::string Name;  // "claude files"
  CheckLevel Level = CheckLevel::ok;
  std::string Detail;
};

}  // namespace model
