/*
 * Carries a readable reason beside the plain status code: fail() sets it, inContext() prefixes it
 * on the way up, and printFailure() writes it out.
 */
#include "common/base/status.h"

#include <cstdarg>
#include <cstdio>

namespace h264 {
namespace {

// Kept per thread, so parallel failures do not mix.
thread_local std::string latestReason;

[[gnu::format(printf, 1, 0)]] std::string formatted(const char* format, va_list arguments) {
  char text[1024];
  // Longer texts are cut to 1023 characters.
  std::vsnprintf(text, sizeof text, format, arguments);
  return text;
}

}  // namespace

StatusCode fail(StatusCode status, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  latestReason = formatted(format, arguments);
  va_end(arguments);
  return status;
}

StatusCode failReported(StatusCode status) {
  latestReason.clear();
  return status;
}

StatusCode inContext(StatusCode status, const char* format, ...) {
  // An empty reason means already reported, and must stay empty.
  if (failed(status) && !latestReason.empty()) {
    va_list arguments;
    va_start(arguments, format);
    latestReason = formatted(format, arguments) + ": " + latestReason;
    va_end(arguments);
  }
  return status;
}

const std::string& failureReason() {
  return latestReason;
}

void printFailure(const char* program) {
  if (!latestReason.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", program, latestReason.c_str());
  }
}

}  // namespace h264
