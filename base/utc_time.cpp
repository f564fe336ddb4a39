#include "base/utc_time.h"

#include "base/text.h"

namespace qmt {
namespace {

namespace chrono = std::chrono;

constexpr std::uint32_t kSecond = 1'000'000'000;
constexpr std::string_view kOutOfRange = "input is out of range";

class Scanner {
 public:
  explicit Scanner(std::string_view text) : rest_(text) {}

  bool done() const { return rest_.empty(); }

  bool take(std::string_view expected) {
    if (!rest_.starts_with(expected)) return false;
    rest_.remove_prefix(expected.size());
    return true;
  }

  Fallible<> require(std::string_view expected) { return take(expected) ? Fallible<>() : stuck(); }

  void skip_blanks() {
    while (take(" ")) continue;
  }

  // Exactly `digits` digits, with a value of at most `max`.
  Fallible<int> number(int digits, int max) {
    int value = 0;
    for (; digits > 0; --digits) {
      if (!at_digit()) return stuck();
      value = 10 * value + take_digit();
    }
    if (value > max) return fail("{}", kOutOfRange);
    return value;
  }

  // One digit or more; those beyond the ninth count for nothing.
  Fallible<std::uint32_t> fraction() {
    if (!at_digit()) return stuck();
    std::uint32_t nanoseconds = 0;
    for (std::uint32_t unit = kSecond / 10; at_digit(); unit /= 10) {
      nanoseconds += unit * take_digit();
    }
    return nanoseconds;
  }

  std::unexpected<std::string> stuck() const {
    return done() ? fail("premature end of input") : fail("input contains invalid characters");
  }

 private:
  bool at_digit() const { return !done() && rest_.front() >= '0' && rest_.front() <= '9'; }

  int take_digit() {
    const int digit = rest_.front() - '0';
    rest_.remove_prefix(1);
    return digit;
  }

  std::string_view rest_;
};

Fallible<chrono::sys_days> scan_date(Scanner& scanner) {
  const chrono::year year(QMT_TRY(scanner.number(4, 9999)));
  QMT_TRY(scanner.require("-"));
  const chrono::month month(QMT_TRY(scanner.number(2, 12)));
  QMT_TRY(scanner.require("-"));
  const chrono::day day(QMT_TRY(scanner.number(2, 31)));
  if (!(year / month / day).ok()) return fail("{}", kOutOfRange);
  return chrono::sys_days(year / month / day);
}

Fallible<chrono::minutes> scan_offset(Scanner& scanner) {
  if (scanner.take("z") || scanner.take("utc")) return chrono::minutes(0);
  const bool negative = scanner.take("-") || scanner.take("\u2212");
  if (!negative) QMT_TRY(scanner.require("+"));
  const chrono::hours hours(QMT_TRY(scanner.number(2, 23)));
  scanner.take(":");
  const chrono::minutes offset = hours + chrono::minutes(QMT_TRY(scanner.number(2, 59)));
  return negative ? -offset : offset;
}

std::string date_and_clock(const UtcTime& time, char separator) {
  const auto day = chrono::floor<chrono::days>(time.seconds);
  const chrono::year_month_day date(day);
  const chrono::hh_mm_ss clock(time.seconds - day);
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     separator, clock.hours().count(), clock.minutes().count(),
                     clock.seconds().count() + time.nanoseconds / kSecond);
}

std::string shortest_fraction(const UtcTime& time) {
  std::string fraction = fmt::format(".{:09}", time.nanoseconds % kSecond);
  while (fraction.ends_with("000")) fraction.resize(fraction.size() - 3);
  return fraction == "." ? "" : fraction;
}

}  // namespace

UtcTime UtcTime::now() { return from(chrono::system_clock::now()); }

UtcTime UtcTime::from(chrono::system_clock::time_point time) {
  const auto seconds = chrono::floor<chrono::seconds>(time);
  return {seconds, static_cast<std::uint32_t>(chrono::nanoseconds(time - seconds).count())};
}

Fallible<UtcTime> UtcTime::parse(std::string_view text) {
  const std::string lower = ascii_lower(text);
  Scanner scanner(lower);
  const chrono::sys_days date = QMT_TRY(scan_date(scanner));
  if (!scanner.take(" ")) QMT_TRY(scanner.require("t"));
  const chrono::hours hours(QMT_TRY(scanner.number(2, 23)));
  QMT_TRY(scanner.require(":"));
  const chrono::minutes minutes(QMT_TRY(scanner.number(2, 59)));
  QMT_TRY(scanner.require(":"));
  const int seconds = QMT_TRY(scanner.number(2, 60));
  const std::uint32_t fraction = scanner.take(".") ? QMT_TRY(scanner.fraction()) : 0;
  scanner.skip_blanks();
  const chrono::minutes offset = QMT_TRY(scan_offset(scanner));
  scanner.skip_blanks();
  if (!scanner.done()) return fail("trailing input");

  const bool leap = seconds == 60;
  return UtcTime{date + hours + minutes + chrono::seconds(leap ? 59 : seconds) - offset,
                 leap ? fraction + kSecond : fraction};
}

std::string UtcTime::rfc3339() const {
  return date_and_clock(*this, 'T') + shortest_fraction(*this) + "Z";
}

std::string UtcTime::display() const {
  return date_and_clock(*this, ' ') + shortest_fraction(*this) + " UTC";
}

std::string UtcTime::rfc3339_milliseconds() const {
  return fmt::format("{}.{:03}Z", date_and_clock(*this, 'T'), nanoseconds % kSecond / 1'000'000);
}

}  // namespace qmt
