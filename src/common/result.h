// A value or one sentence of error text: how every fallible operation answers.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace halvorns {

struct Error {
    // The sentence shown to whoever asked, exactly as it is shown.
    std::string text;
    // The system's code for the failure, kept as data for the edge that reports it: an errno
    // value (generic category) or a Windows error code (system category). Empty for a refusal
    // of our own, which no system call answered.
    std::error_code code{};
    // The name of the system call that answered `code` ("open", "CreateProcessW"). Empty where
    // no system call failed or its name was not recorded; never part of `text`.
    std::string call{};
};

inline Error error(std::string text) {
    return Error{std::move(text)};
}

// `cause` seen from the operation that met it: the text becomes "<context>: <cause's text>",
// the code and the failing call stay the cause's.
inline Error with_context(std::string_view context, Error cause) {
    std::string text;
    text.reserve(context.size() + 2 + cause.text.size());
    text.append(context).append(": ").append(cause.text);
    cause.text = std::move(text);
    return cause;
}

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    // Also how the error of a failed Result of another type passes on:
    // `return other.error_value();`.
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

    // The error of a failed result, whole: text, code and call.
    const Error& error_value() const& { return std::get<1>(v_); }
    Error error_value() && { return std::get<1>(std::move(v_)); }

    const std::string& error() const { return std::get<1>(v_).text; }
    const std::error_code& error_code() const { return std::get<1>(v_).code; }
    const std::string& error_call() const { return std::get<1>(v_).call; }

  private:
    std::variant<T, Error> v_;
};

// For operations that answer nothing but may fail.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() {
    return Unit{};
}

// The try: an expression that is the value of a successful Result and otherwise returns its
// error, whole, from the enclosing function, whose own result may be a Result of any type:
//
//     auto file = HV_TRY(open_file(path));
//     HV_TRY(write_all(file, text));                       // a Status
//     auto n = HV_TRY_CONTEXT("reading " + name, read_count(file));
//
// HV_TRY_CONTEXT adds the context as `with_context` does; the context is only built on failure.
// These are GNU statement expressions, which gcc, clang and mingw-w64 gcc all accept; an
// expression with a comma outside parentheses must be wrapped in parentheses.
#define HV_TRY(expr)                                                         \
    ({                                                                       \
        auto hv_try_result_ = (expr);                                        \
        if (!hv_try_result_) return std::move(hv_try_result_).error_value(); \
        std::move(hv_try_result_).value();                                   \
    })

#define HV_TRY_CONTEXT(context, expr)                                                            \
    ({                                                                                           \
        auto hv_try_result_ = (expr);                                                            \
        if (!hv_try_result_)                                                                     \
            return ::halvorns::with_context((context), std::move(hv_try_result_).error_value()); \
        std::move(hv_try_result_).value();                                                       \
    })

}  // namespace halvorns
