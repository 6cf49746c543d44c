#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace util {

// The error value of every operation that can fail. `message` is the complete text as it is
// shown to the administrator, causes included.
struct Error
{
  std::string message;
};

template <typename T>
using Result = std::expected<T, Error>;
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

// Error forwarding: both macros return the error of `expr`, a std::expected, from the
// enclosing function, whose error type must be constructible from it. (The monadic operations
// of std::expected would do the same, but GCC 12's library does not have them yet.)

// Returns when `expr` holds an error; its value, if any, is dropped. An lvalue is not copied.
#define KELVANE_TRY(expr)                                                                          \
  do {                                                                                             \
    if (auto&& kelvaneTried_ = (expr); !kelvaneTried_) {                                           \
      return std::unexpected(std::forward<decltype(kelvaneTried_)>(kelvaneTried_).error());        \
    }                                                                                              \
  } while (false)

// Declares `decl` (e.g. `const auto name`) holding the value of `expr`, or returns its error.
// The declaration is left in the enclosing scope, so the macro is a statement of its own.
#define KELVANE_TRY_ASSIGN(decl, expr)                                                             \
  KELVANE_TRY_ASSIGN_(decl, expr, KELVANE_TRY_CONCAT_(kelvaneTried_, __LINE__))
#define KELVANE_TRY_ASSIGN_(decl, expr, tried)                                                     \
  auto tried = (expr);                                                                             \
  if (!tried) {                                                                                    \
    return std::unexpected(std::move(tried).error());                                              \
  }                                                                                                \
  decl = std::move(*tried)
#define KELVANE_TRY_CONCAT_(a, b) KELVANE_TRY_CONCAT2_(a, b)
#define KELVANE_TRY_CONCAT2_(a, b) a##b
