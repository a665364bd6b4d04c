#include "formats/backups.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tarnwick {
namespace {

bool allDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Callers check the digits first. At most four digits are read, so the int cannot overflow.
int number(std::string_view digits) {
  int value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
  }
  return value;
}

bool leapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month must already be 1 to 12. parseBackupStamp's range checks come before this call in the same
// ||, so the index never leaves the table.
int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian), without the
// time zone of the process.
long long daysFromCivil(int year, int month, int day) {
  // January and February count as the end of the year before, so February 29 falls last and the
  // day-of-year formula stays regular. For 1970-01-01: year 1969, era 4, yoe 369, doy 306, doe
  // 135080, and 4*146097 + 135080 - 719468 = 0.
  year -= month <= 2 ? 1 : 0;
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const long long yoe = year - era * 400;
  const long long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<std::time_t> parseBackupStamp(std::string_view stamp) {
  if (stamp.size() != 16 || stamp[8] != 'T' || stamp[15] != 'Z' || !allDigits(stamp.substr(0, 8)) ||
      !allDigits(stamp.substr(9, 6))) {
    return std::nullopt;
  }
  const int year = number(stamp.substr(0, 4));
  const int month = number(stamp.substr(4, 2));
  const int day = number(stamp.substr(6, 2));
  const int hour = number(stamp.substr(9, 2));
  const int minute = number(stamp.substr(11, 2));
  const int second = number(stamp.substr(13, 2));
  // A second of 60 (a leap second) is accepted and counts as the first second of the next minute.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 60) {
    return std::nullopt;
  }
  // 86400LL makes the product 64-bit, so dates far from 1970 do not overflow int.
  return static_cast<std::time_t>(daysFromCivil(year, month, day) * 86400LL + hour * 3600 + minute * 60 +
                                  second);
}

std::string formatBackupTime(std::time_t when) {
  std::tm utc{};
  ::gmtime_r(&when, &utc);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::vector<BackupName> backupNamesOf(std::string_view fileName, const std::vector<std::string>& names) {
  const std::string prefix = std::string(fileName) + ".bak.";
  std::vector<BackupName> found;
  for (const std::string& name : names) {
    // A name shorter than the prefix plus sixteen characters cannot hold a stamp.
    if (!name.starts_with(prefix) || name.size() < prefix.size() + 16) {
      continue;
    }
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    // A suffix begins with a character that cannot continue the stamp, so
    // "<stamp>9" is not read as a backup of that second.
    if (rest.size() > 16 && (rest[16] >= '0' && rest[16] <= '9')) {
      continue;
    }
    if (auto when = parseBackupStamp(rest.substr(0, 16))) {
      found.push_back({name, *when});
    }
  }
  // Of two backups with equal times, the longer name comes first, so "x.10" sorts before "x.9" and
  // "x.2" before the bare stamp.
  std::sort(found.begin(), found.end(), [](const BackupName& a, const BackupName& b) {
    if (a.time != b.time) {
      return a.time > b.time;
    }
    // "x.2" after "x", and "x.10" after "x.9".
    if (a.name.size() != b.name.size()) {
      return a.name.size() > b.name.size();
    }
    return a.name > b.name;
  });
  return found;
}

}  // namespace tarnwick
