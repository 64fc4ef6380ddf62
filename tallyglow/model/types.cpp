#include "tallyglow/model/types.h"

namespace model {

bool isValid(const Provider& provider) {
  return provider == kCodex || provider == kClaude || provider == kOpenCode;
}

}  // namespace model
