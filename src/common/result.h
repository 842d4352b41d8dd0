#pragma once

#include <string>
#include <utility>
#include <variant>

namespace velmora {

// A ready sentence for the user: every operation answers a value or one of these.
struct Error {
  std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(v_).text; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.text)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }
  Error take_error() && { return Error{std::move(error_)}; }

 private:
  std::string error_;
  bool failed_ = false;
};

namespace detail {
template <class T>
T take_value(Result<T>&& result) {
  return std::move(result).value();
}
inline void take_value(Result<void>&&) {}
}  // namespace detail

}  // namespace velmora

// Evaluates a Result once; a failure returns its error unchanged from the enclosing function
// (which answers some Result), a success yields the value moved out (nothing for Result<void>).
// The Result is a temporary: keep the value (`auto x = VV_TRY(...)`), never a view into it.
#define VV_TRY(...)                                                     \
  ({                                                                    \
    auto vv_try_result_ = (__VA_ARGS__);                                \
    if (!vv_try_result_) return std::move(vv_try_result_).take_error(); \
    ::velmora::detail::take_value(std::move(vv_try_result_));           \
  })
