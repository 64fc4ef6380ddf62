// Writes share/man/man1/tallyglow.1 and share/completions/* under the
// folder given, from the command tables. Run at build time.
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "tallyglow/cli/completion.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tallyglow-manpage SHARE_DIR\n";
    return 2;
  }
  // Option sets name their defaults from HOME; any home will do here.
  setenv("HOME", "/nonexistent", 0);
  const std::string share = argv[1];
  const struct {
    std::string file;
    std::string text;
  } outputs[] = {
      {share + "/man/man1/tallyglow.1", cli::manualPage()},
      {share + "/completions/tallyglow.bash", *cli::completionScript("bash")},
      {share + "/completions/_tallyglow", *cli::completionScript("zsh")},
      {share + "/completions/tallyglow.fish", *cli::completionScript("fish")},
  };
  for (const auto& output : outputs) {
    std::ofstream out(output.file, std::ios::binary);
    out << output.text;
    if (!out) {
      std::cerr << "tallyglow-manpage: cannot write " << output.file << "\n";
      return 1;
    }
  }
  return 0;
}
