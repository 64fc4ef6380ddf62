#pragma once
// What every reader makes of what it reads: identities, timestamps, events.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "tallyglow/model/types.h"

namespace collect {

// SHA-1 of the parts joined with "|", as 40 lower-case hex digits.
std::string hashID(std::initializer_list<std::string_view> parts);
// The same into `id`, reusing its memory.
void hashIDInto(std::string& id, std::initializer_list<std::string_view> parts);

// RFC 3339 with up to nine fraction digits; empty or malformed: nullopt.
std::optional<base::Instant> parseTimestamp(std::string_view text);

// The calendar date of an instant in the machine's local zone.
using base::localDayKey;

// An event of `provider` read from `path` at `time`, its day the local date
// of that time and its model "unknown" when none is named; the caller sets
// the identity and the counts.
// `days` holds the day keys of the read under way (see base::LocalDayKeys).
model::UsageEvent newEvent(const model::Provider& provider, const std::string& path, const base::Instant& time,
                           std::string_view modelName, base::LocalDayKeys& days);
// The same made over `event`, whatever it held (its counts, identity and
// project cleared), reusing its strings' memory.
void fillEvent(model::UsageEvent& event, const model::Provider& provider, const std::string& path,
               const base::Instant& time, std::string_view modelName, base::LocalDayKeys& days);

}  // namespace collect
