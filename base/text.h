#pragma once
// Small text forms that several outputs share.
//
//   base::escapeXML("a<b", base::XmlQuotes::named)   // "a&lt;b"
//   base::compactCount(2'500'000)                    // "2.5M"

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// How quotes are spelled: by name (&quot; &apos;) as the heatmap writes them,
// or by number (&#34; &#39;) as a property list writes them.
enum class XmlQuotes { named, numeric };

// Text made safe for XML character data and attribute values: &, <, > and
// both quotes become references, and so do tab, line feed and carriage
// return (an attribute keeps them then); invalid UTF-8 and characters XML
// cannot hold become U+FFFD.
std::string escapeXML(std::string_view text, XmlQuotes quotes);

// A count in at most a few characters: below 1000 as it is, otherwise with
// one decimal (ties to even) and K, M or B; negative counts by their size.
std::string compactCount(int64_t value);

}  // namespace base
