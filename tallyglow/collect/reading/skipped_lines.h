#pragma once
// Lines passed over because of their size: a line over the reader's limit
// (a pasted screenshot stored inline) cannot hold usage, so it is streamed
// through without being held, and noted here for the summary and doctor.
//
//   SkippedLines::Scope scope(path);    // around reading one source
//   ... readers call SkippedLines::note(path, line, bytes) ...
//   std::vector<SkippedLine> lines = scope.take();

#include <cstdint>
#include <string>
#include <vector>

#include "tallyglow/model/types.h"

namespace collect {

using model::SkippedLine;

class SkippedLines {
 public:
  // Collects the notes about `path` made on this thread while it lives;
  // notes about other files (a fork's parent read on the way) are not its.
  class Scope {
   public:
    explicit Scope(std::string path);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    std::vector<SkippedLine> take();

   private:
    std::string m_path;
    std::vector<SkippedLine> m_lines;
    Scope* m_outer;
    friend class SkippedLines;
  };

  static void note(const std::string& path, SkippedLine line);
};

}  // namespace collect
