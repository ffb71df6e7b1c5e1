// A value or one sentence of error text: how every fallible operation answers.
#pragma once

#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace halvorns {

struct Error {
    std::string text;
    // The system's code for the failure, kept as data for the edge that reports it: an errno
    // value (generic category) or a Windows error code (system category). Empty for a refusal
    // of our own, which no system call answered.
    std::error_code code{};
};

inline Error error(std::string text) {
    return Error{std::move(text)};
}

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const { return std::get<1>(v_).text; }
    const std::error_code& error_code() const { return std::get<1>(v_).code; }
    Error take_error() && { return std::get<1>(std::move(v_)); }

  private:
    std::variant<T, Error> v_;
};

// For operations that answer nothing but may fail.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() {
    return Unit{};
}

// Early return of a failed Result from a function whose own result is a Result.
#define HV_TRY(var, expr)                                             \
    auto var##_result_ = (expr);                                      \
    if (!var##_result_) return std::move(var##_result_).take_error(); \
    [[maybe_unused]] auto var = std::move(var##_result_).value()

}  // namespace halvorns
