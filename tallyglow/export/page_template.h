#pragma once
// The page's markup and script, built in from export/page/.

#include <string_view>

namespace exporter {

extern const std::string_view kPageTemplate;
extern const std::string_view kPageScript;

}  // namespace exporter
