#include "tallyglow/export/usage_page.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/digest.h"
#include "tallyglow/export/heat_scale.h"
#include "tallyglow/export/json_text.h"
#include "tallyglow/export/page_template.h"

namespace exporter {
namespace {

constexpr std::string_view kGeneratorMeta = "<meta name=\"generator\" content=\"tallyglow usage page\">";
// The marker sits in the head; a page of the user's own that quotes it
// further down is still theirs.
constexpr size_t kMarkerWindow = 1024;

void replaceOnce(std::string& text, std::string_view placeholder, std::string_view value) {
  const size_t at = text.find(placeholder);
  if (at != std::string::npos) text.replace(at, placeholder.size(), value);
}

std::string heatVariables(const HeatPalette& palette) {
  std::string css = fmt::format("--bg:{};", palette.background);
  for (size_t level = 0; level < palette.levels.size(); ++level) {
    css += fmt::format("--l{}:{};", level, palette.levels[level]);
  }
  return css;
}

// JSON inside a script element: "<" only occurs within strings, and as
// \u003c it can neither end the element nor open a comment.
std::string scriptSafe(std::string_view json) {
  std::string text;
  text.reserve(json.size());
  for (char c : json) {
    if (c == '<') {
      text += "\\u003c";
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace

std::string buildUsagePage(std::string_view usageJSON, std::vector<PageMachine> machines) {
  // By name: every machine of a repository writes the same page for the same files.
  std::sort(machines.begin(), machines.end(),
            [](const PageMachine& a, const PageMachine& b) { return a.Name < b.Name; });
  // The documents go in as written, so the page carries what the files hold.
  std::string data = "{\"usage\": ";
  data += usageJSON;
  data += ", \"machines\": {";
  for (size_t i = 0; i < machines.size(); ++i) {
    if (i > 0) data += ", ";
    data += jsonString(machines[i].Name) + ": " + machines[i].JSON;
  }
  data += "}}";

  std::string page(kPageTemplate);
  replaceOnce(page, "@@HEAT_LIGHT@@", heatVariables(kLightHeat));
  replaceOnce(page, "@@HEAT_DARK@@", heatVariables(kDarkHeat));
  // Only the page's own script may run: an injected handler would not.
  replaceOnce(page, "@@SCRIPT_HASH@@", "sha256-" + base::sha256Base64(kPageScript));
  replaceOnce(page, "@@SCRIPT@@", kPageScript);
  // Last: the data holds text from anyone, and nothing in it is a placeholder.
  replaceOnce(page, "@@DATA@@", scriptSafe(data));
  return page;
}

bool isGeneratedPage(std::string_view text) {
  return text.substr(0, kMarkerWindow).find(kGeneratorMeta) != std::string_view::npos;
}

std::string withoutGeneratedAt(std::string_view text) {
  constexpr std::string_view kLine = "\n  \"generated_at\": ";
  std::string kept;
  kept.reserve(text.size());
  size_t from = 0;
  for (size_t at = text.find(kLine); at != std::string_view::npos; at = text.find(kLine, from)) {
    kept += text.substr(from, at - from);
    const size_t end = text.find('\n', at + 1);
    from = end == std::string_view::npos ? text.size() : end;
  }
  kept += text.substr(from);
  return kept;
}

}  // namespace exporter
