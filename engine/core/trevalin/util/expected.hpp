/*
 * Carries either a result or an error, so a failure travels as an ordinary return value. A failing
 * function returns unexpected(e), and that wrapper converts implicitly into an Expected whose
 * error type can be built from it; a successful one returns the value itself. Callers test
 * has_value() or the bool conversion before they read value() or error().
 */
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace trevalin::util {

// A value or an error, the result type of every fallible operation of the
// engine (the language level here has no std::expected yet).
template <typename E>
struct Unexpected {
  E error;
};

template <typename E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return {std::forward<E>(error)};
}

template <typename T, typename E>
class [[nodiscard]] Expected {
 public:
  Expected()
    requires std::is_default_constructible_v<T>
      : data_(std::in_place_index<0>) {}
  // The alternative is picked by index, not by type, so T and E may be the same type.
  Expected(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  template <typename U>
    requires std::is_constructible_v<E, U&&>
  Expected(Unexpected<U> error) : data_(std::in_place_index<1>, std::move(error.error)) {}

  bool has_value() const { return data_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // std::get throws std::bad_variant_access if the error is held instead.
  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(data_); }
  const E& error() const& { return std::get<1>(data_); }
  E&& error() && { return std::get<1>(std::move(data_)); }

 private:
  std::variant<T, E> data_;
};

// With no value to store, a flag marks failure. E must be default constructible, because error_
// exists on success too.
template <typename E>
class [[nodiscard]] Expected<void, E> {
 public:
  Expected() = default;
  template <typename U>
    requires std::is_constructible_v<E, U&&>
  Expected(Unexpected<U> error) : error_(std::move(error.error)), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  void value() const { assert(!failed_); }

  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace trevalin::util
