#pragma once
// Switches the readers to the reference parse (every line parsed in full)
// for as long as it lives.

#include "tallyglow/collect/reading/line_filter.h"

namespace testing_support {

class ReferenceParse {
 public:
  ReferenceParse() { collect::setReferenceParse(true); }
  ~ReferenceParse() { collect::setReferenceParse(false); }
  ReferenceParse(const ReferenceParse&) = delete;
  ReferenceParse& operator=(const ReferenceParse&) = delete;
};

}  // namespace testing_support

namespace testing_support {

// What read() gives under the reference parse.
template <typename Read>
auto withReferenceParse(Read read) {
  ReferenceParse on;
  return read();
}

}  // namespace testing_support
