/*
 * Formats the reason for a refusal, prints it and hands back the status; text beyond 511
 * characters is cut off.
 */
#include "encoder/config/config_check_support.h"

#include <cstdarg>
#include <cstdio>

namespace h264::config_checks {

[[gnu::cold, gnu::format(printf, 1, 2)]] StatusCode refuse(const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  std::printf("\n%s\n", text);
  return failReported(StatusCode::InvalidValue);
}

}  // namespace h264::config_checks
