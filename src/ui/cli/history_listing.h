#pragma once
// The update history as the history command lists it: the attempts newest
// first, those of one object or since a time, as text or as JSON.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/update_history.h"

namespace tirlo {

struct THistoryFilter {
  // The object's serial number, or its controller's (a controller's own
  // attempts and its targets'); empty: every object.
  std::string Serial;
  // Attempts started at or after it.
  std::optional<THistoryTime> Since;
};

// The attempts the filter lets through, newest first, at most the newest
// kHistoryLimit.
std::vector<THistoryRecord> SelectHistory(std::vector<THistoryRecord> records, const THistoryFilter& filter);

nlohmann::ordered_json HistoryJson(const std::filesystem::path& journal, const std::vector<THistoryRecord>& records,
                                   const std::vector<std::string>& problems);
std::string HistoryText(const std::vector<THistoryRecord>& records);

}  // namespace tirlo
