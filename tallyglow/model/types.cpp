#include "tallyglow/model/types.h"

#include "tallyglow/model/assistants.h"

namespace model {

bool isValid(const Provider& provider) { return storeCodeOf(provider) >= 0; }

}  // namespace model
