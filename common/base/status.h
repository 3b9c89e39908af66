#pragma once

#include <string>

namespace h264 {

/// The result of every operation that can fail. The values are also the encoder's exit codes.
enum class [[nodiscard]] StatusCode : int{
    Ok = 0,
    Failure = -1,
    EndOfBitstream = -2,  ///< A read past the end of a NAL unit.
    EndOfFile = -3,
    NotEnoughBits = -4,
    InvalidValue = -5,  ///< A setting or syntax element out of range.
    NotAvailable = -6,  ///< A reference picture, or a neighbour that a prediction mode needs.
};

constexpr bool failed(StatusCode status) {
  return status != StatusCode::Ok;
}

/// Returns `status` and keeps the reason, a printf-style line without its end. Nothing is printed here, because a
/// caller may recover; a program that gives up prints the latest reason with printFailure().
[[gnu::cold, gnu::format(printf, 2, 3)]] StatusCode fail(StatusCode status, const char* format, ...);

/// Returns `status` for a failure whose own message has been printed already, so that printFailure() adds nothing.
[[gnu::cold]] StatusCode failReported(StatusCode status);

/// Passes a failure on with the place where it happened (a file, a picture) put before its reason.
[[gnu::format(printf, 2, 3)]] StatusCode inContext(StatusCode status, const char* format, ...);

/// The reason of the latest failure; empty after failReported().
const std::string& failureReason();

/// Prints "<program>: <reason>" on standard error, unless the failure has been reported.
void printFailure(const char* program);

}  // namespace h264

#define RETURN_IF_FAILED(expression)                                                             \
  do {                                                                                           \
    if (const ::h264::StatusCode status_ = (expression); ::h264::failed(status_)) [[unlikely]] { \
      return status_;                                                                            \
    }                                                                                            \
  } while (false)
