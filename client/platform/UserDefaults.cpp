#include <qmt/platform/Platform.h>
#include <qmt/platform/UserDefaults.h>

namespace qmt::platform {

Result<DefaultsValue, Status> UserDefaults::read(std::string_view key) const {
  return current()->defaults->read(suite_, key);
}

Status UserDefaults::write(std::string_view key, const DefaultsValue& value) const {
  return current()->defaults->write(suite_, key, value);
}

Status UserDefaults::remove(std::string_view key) const {
  return current()->defaults->remove(suite_, key);
}

Result<DefaultsEntries, Status> UserDefaults::list(std::string_view prefix) const {
  return current()->defaults->list(suite_, prefix);
}

std::optional<std::string> UserDefaults::text(std::string_view key) const {
  auto value = read(key);
  if (!value || !std::holds_alternative<std::string>(*value)) return std::nullopt;
  return std::get<std::string>(*std::move(value));
}

bool UserDefaults::flag(std::string_view key) const {
  const auto value = read(key);
  return value && *value == DefaultsValue(true);
}

}  // namespace qmt::platform
