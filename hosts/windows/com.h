// COM for the Windows program: an owning interface pointer, strings the callee allocated, and
// handler objects made from a function.
#pragma once

#include <windows.h>
// after windows.h
#include <objbase.h>

#include <atomic>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "wide.h"

namespace halvorns::windows {

// Holds one reference to a COM object.
template <class T>
class Com {
  public:
    Com() = default;
    Com(std::nullptr_t) {}
    Com(const Com& other) : p_(other.p_) {
        if (p_) p_->AddRef();
    }
    Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Com& operator=(Com other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Com() { reset(); }

    // Takes over a reference the caller already owns.
    static Com adopt(T* p) {
        Com c;
        c.p_ = p;
        return c;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T** out() {
        reset();
        return &p_;
    }
    void** out_void() { return reinterpret_cast<void**>(out()); }
    void reset() {
        if (p_) std::exchange(p_, nullptr)->Release();
    }
    // The same object through another of its interfaces; empty when it has none.
    template <class U>
    Com<U> as(const IID& iid) const {
        Com<U> other;
        if (p_) p_->QueryInterface(iid, other.out_void());
        return other;
    }

  private:
    T* p_ = nullptr;
};

// Takes a string the callee allocated with CoTaskMemAlloc and gives it back as UTF-8.
inline std::string take_string(LPWSTR text) {
    if (!text) return {};
    std::string out = narrow(text);
    ::CoTaskMemFree(text);
    return out;
}

// A handler object of interface `I` (with one Invoke method taking `Args`) calling `fn`. `also`,
// when given, is one more interface it answers for without a table of its own (IAgileObject for
// a handler the system may call on any thread).
template <class I, class... Args>
class Handler final : public I {
  public:
    Handler(const IID& iid, std::function<HRESULT(Args...)> fn, const IID* also = nullptr)
        : iid_(iid), also_(also), fn_(std::move(fn)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, iid_) || IsEqualIID(riid, IID_IUnknown) ||
            (also_ && IsEqualIID(riid, *also_))) {
            *out = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_ ? fn_(args...) : S_OK; }

  private:
    ~Handler() = default;
    std::atomic<ULONG> refs_{1};
    IID iid_;
    const IID* also_;
    std::function<HRESULT(Args...)> fn_;
};

// A new handler, owned by the returned pointer (the callee takes references of its own).
template <class I, class... Args>
Com<I> make_handler(const IID& iid, std::type_identity_t<std::function<HRESULT(Args...)>> fn,
                    const IID* also = nullptr) {
    return Com<I>::adopt(new Handler<I, Args...>(iid, std::move(fn), also));
}

}  // namespace halvorns::windows
