/*
 * Ties a configuration key to the field it sets. A constructor stores a pointer to the field and
 * writes the default at once; setValue() later converts a text according to the pointer type held.
 * The field must outlive the entry.
 */
#include "apps/encoder/param_entry.h"

#include <cstdlib>

namespace h264 {

int parseInteger(const std::string& text) {
  // As C's atoi, without its undefined overflow: strtol saturates, and the narrowing keeps the low 32 bits.
  return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

ParamEntry::ParamEntry(std::string key, std::string& target, const char* defaultValue)
    : m_cKey(std::move(key)), m_cTarget(&target) {
  target = defaultValue;
}

ParamEntry::ParamEntry(std::string key, double& target, double defaultValue)
    : m_cKey(std::move(key)), m_cTarget(&target) {
  target = defaultValue;
}

ParamEntry::ParamEntry(std::string key, int& target, int defaultValue) : m_cKey(std::move(key)), m_cTarget(&target) {
  target = defaultValue;
}

ParamEntry::ParamEntry(std::string key, uint32_t& target, int defaultValue)
    : m_cKey(std::move(key)), m_cTarget(&target) {
  target = static_cast<uint32_t>(defaultValue);
}

void ParamEntry::setValue(const std::string& value) const {
  // The case numbers follow the order of the variant's alternatives in the header, on which
  // getType() also relies, so a new type belongs at the end with its own case.
  switch (m_cTarget.index()) {
    case 0:
      *std::get<0>(m_cTarget) = value;
      break;
    case 1:
      *std::get<1>(m_cTarget) = std::atof(value.c_str());
      break;
    case 2:
      *std::get<2>(m_cTarget) = parseInteger(value);
      break;
    default:
      *std::get<3>(m_cTarget) = static_cast<uint32_t>(parseInteger(value));
      break;
  }
}

}  // namespace h264
