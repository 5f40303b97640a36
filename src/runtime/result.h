#pragma once
// Errors are values: a Result holds either the value or the error, with the
// member names of std::expected so that moving to C++23 is a rename.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace velko {

/// A command body's failure: the page's promise rejects with this string itself.
struct CommandError {
  std::string message;
  bool operator==(const CommandError&) const = default;
};

/// Wraps an error so that Result<E, E>-like ambiguities never arise.
template <class E>
struct Unexpected {
  E error;
};
template <class E>
Unexpected(E) -> Unexpected<E>;

/// A value of type T or an error of type E.
template <class T, class E = CommandError>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  template <class U = T,
            std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Result> &&
                                 (std::is_same_v<T, E> || !std::is_same_v<std::decay_t<U>, E>),
                             int> = 0>
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT: implicit by design
  // When value and error share a type, a plain value is a value: errors must
  // then be written as Unexpected{...}.
  template <class G = E, std::enable_if_t<!std::is_same_v<T, G>, int> = 0>
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit by design
  template <class G>
  Result(Unexpected<G> u) : v_(std::in_place_index<1>, std::move(u.error)) {}  // NOLINT

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, E> v_;
};

/// Success without a value.
struct Ok {
  bool operator==(const Ok&) const = default;
};

/// Success or an error, for operations that only report failure.
template <class E = CommandError>
using Status = Result<Ok, E>;

}  // namespace velko
