#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace h264 {

/// An integer as C's atoi reads it ("12abc" gives 12, "x" 0), without undefined behaviour on overflow.
int parseInteger(const std::string& text);

/// One line of a configuration file's key table: a key and the field it sets. Building the entry writes the key's
/// default into the field, so every field that has a key gets its default each time its file is read.
class ParamEntry {
public:
  /// The type codes of the four kinds of line.
  enum Type : int { kText = 1, kReal = 2, kInt = 3, kUnsigned = 4 };

  ParamEntry(std::string key, std::string& target, const char* defaultValue);
  ParamEntry(std::string key, double& target, double defaultValue);
  ParamEntry(std::string key, int& target, int defaultValue);
  /// Negative values are kept as their bit pattern (-1 is all bits set).
  ParamEntry(std::string key, uint32_t& target, int defaultValue);

  const std::string& getKey() const { return m_cKey; }
  Type getType() const { return static_cast<Type>(m_cTarget.index() + 1); }

  /// Sets the field from the value text as C's atof and atoi read it: text that is no number gives 0 or its numeric
  /// prefix, an empty value 0 or an empty text.
  void setValue(const std::string& value) const;

private:
  std::string m_cKey;
  std::variant<std::string*, double*, int*, uint32_t*> m_cTarget;
};

}  // namespace h264
