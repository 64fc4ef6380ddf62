#include "tallyglow/model/types.h"

namespace model {

bool IsValid(const Provider& provider) {
  return provider == kCodex || provider == kClaude || provider == kOpenCode;
}

}  // namespace model
