#pragma once
// index.html: the published figures to explore in a browser. One
// self-contained file (inline style and script, nothing from other hosts)
// that carries usage.json and the machine files as they are written, so it
// works opened from disk; served over HTTP it reads the files beside it.

#include <string>
#include <string_view>
#include <vector>

namespace exporter {

inline constexpr const char* kPageFile = "index.html";

// One machine's document, as written to machines/<Name>.json.
struct PageMachine {
  std::string Name;
  std::string JSON;
};

// The page for usage.json's text and every machine's.
std::string buildUsagePage(std::string_view usageJSON, std::vector<PageMachine> machines);

// Whether a page was written by tallyglow (and so may be written again):
// a page of the user's own is never replaced.
bool isGeneratedPage(std::string_view text);

// The text with every generated_at line of the documents taken out: two
// pages equal on it differ in nothing but when they were made.
std::string withoutGeneratedAt(std::string_view text);

}  // namespace exporter
