#pragma once
// Claude Code transcripts: "assistant" lines carry a reply's token usage.
// Lines sharing a message id and a request id are one reply, and the last of
// them counts; lines lacking either id are events of their own.

#include <string>
#include <vector>

#include "base/error.h"
#include "tallyglow/collect/line_filter.h"
#include "tallyglow/model/types.h"

namespace collect {

base::Result<std::vector<model::UsageEvent>> parseClaudeFile(const std::string& path,
                                                             LineFilter filter = LineFilter::skipIrrelevant);

}  // namespace collect
