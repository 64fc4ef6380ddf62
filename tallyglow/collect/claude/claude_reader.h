#pragma once
// Claude Code transcripts: "assistant" lines carry a reply's token usage.
// Lines sharing a message id and a request id (or the message id alone,
// where no request id is written) are one reply, and the most complete of
// them counts: the largest output, then the largest total, then the later
// line. Lines without a message id are events of their own.

#include <string>
#include <vector>

#include "base/error.h"
#include "tallyglow/collect/reading/event_stream.h"
#include "tallyglow/model/types.h"

namespace collect {

// Hands the file's events to sink in batches as it reads; memory stays flat
// whatever the file's size. A reply written again far from its first line
// may be handed over twice: the store keeps the more complete copy.
base::Status streamClaudeFile(const std::string& path, const EventSink& sink);

// All of the file's events, one per reply, in the order they first appeared.
base::Result<std::vector<model::UsageEvent>> parseClaudeFile(const std::string& path);

}  // namespace collect
