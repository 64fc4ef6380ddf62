#pragma once
// The periods a report sums over: days as stored, ISO weeks (Monday first,
// "2026-W50", the week's year as ISO counts it: 2027-01-04 is in 2027-W01,
// 2027-01-01 in 2026-W53) and calendar months ("2026-12").
//
//   auto rows = sumByPeriod(dailyRows, Period::week);   // "Day" holds the week's key

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "tallyglow/model/types.h"

namespace cli {

enum class Period { day, week, month };

// "day", "week" or "month": the JSON key and, in capitals, the column.
std::string_view periodName(Period period);

// The key of the period holding the date.
std::string periodKey(const base::Date& date, Period period);

// The first day of the period holding the date.
base::Date periodStart(const base::Date& date, Period period);

// A sum of two costs, unknown when either is.
std::optional<double> addCosts(const std::optional<double>& a, const std::optional<double>& b);

// Rows per period, provider and model (and machine), summed with
// saturation; a row's Day becomes its period's key.
std::vector<model::DailyUsageRow> sumByPeriod(const std::vector<model::DailyUsageRow>& rows, Period period);

}  // namespace cli
