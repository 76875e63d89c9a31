#pragma once
// The status file an expert writes into ea/<login>.ryx: key=value lines,
// every value a text.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ryx::test {

// A change to a healthy expert's status: the key's new value, or nullopt to
// leave the key out. A key the expert does not write is added at the end.
using StatusChange = std::pair<std::string, std::optional<std::string>>;

// A running expert that trades freely and has read the journal up to seq.
inline std::string expert_status_text(const std::string& login, const std::string& seq,
                                      const std::vector<StatusChange>& changes = {}) {
  std::vector<std::pair<std::string, std::optional<std::string>>> fields = {
      {"login", login}, {"broker", "Test Broker"}, {"server", "Test-Demo"}, {"mode", "demo"},
      {"seq", seq},     {"algo", "1"},             {"ea_trade", "1"},       {"acc_trade", "1"},
      {"connected", "1"}, {"unmapped", ""},        {"minlot", ""},          {"guard", "ok"}};
  for (const auto& [key, value] : changes) {
    bool found = false;
    for (auto& field : fields) {
      if (field.first != key) continue;
      field.second = value;
      found = true;
    }
    if (!found) fields.emplace_back(key, value);
  }
  std::string text;
  for (const auto& [key, value] : fields)
    if (value) text += key + "=" + *value + "\n";
  return text;
}

}  // namespace ryx::test
