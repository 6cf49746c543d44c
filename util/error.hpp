#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace util {

// The error value of every operation that can fail. `message` is the complete text as it is
// shown to the administrator, causes included.
struct Error
{
  std::string message;
};

template <typename T> using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message)
{
  return std::unexpected(Error{std::move(message)});
}

// Wraps `cause` under `label`: "label: cause".
inline Error wrap(std::string_view label, const Error& cause)
{
  return Error{std::string(label) + ": " + cause.message};
}

// The text of the current errno value, as strerror(3) gives it.
std::string errnoText(int errnum);

} // namespace util
