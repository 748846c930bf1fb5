// Time stamp of the node-manager log lines.
#pragma once

#include <ctime>
#include <string>

namespace nmlog {

enum class DateOrder { month_first, day_first, year_first };

struct Country {
  DateOrder order = DateOrder::month_first;
  char date_sep = '/';
  char time_sep = ':';
};

// The country settings, read once per process.
const Country& country();

// "MM/DD/YYYY hh:mm:ss " (20 characters) in the country's order and
// separators; a time of 0 or -1 means now.
std::string stamp(std::time_t t, const Country& c);

}  // namespace nmlog
