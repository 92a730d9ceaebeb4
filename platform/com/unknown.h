// IUnknown, the reference-counting base every object of the suite builds on,
// and the smart pointer that holds interface references.
#pragma once

#include <atomic>
#include <type_traits>
#include <utility>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

struct IUnknown {
    static constexpr IID iid = make_guid("00000000-0000-0000-C000-000000000046");
    virtual HRESULT QueryInterface(REFIID riid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

namespace com {

// True when `riid` names interface I or one of the interfaces it derives
// from (each interface names its direct base as `base`).
template <class I>
constexpr bool implements(REFIID riid) {
    if (riid == I::iid) return true;
    if constexpr (requires { typename I::base; })
        return implements<typename I::base>(riid);
    else
        return false;
}

// Reference-counted implementation of IUnknown for the listed interfaces.
// Objects start with one reference, owned by whoever created them (see make).
template <class... Interfaces>
class Object : public Interfaces... {
public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    HRESULT QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (riid == IUnknown::iid) {
            *out = primary();
        } else {
            (void)((implements<Interfaces>(riid) ? (*out = static_cast<Interfaces*>(this), true) : false) ||
                   ...);
            if (!*out) *out = extra_interface(riid);
        }
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (n == 0) delete this;
        return n;
    }
    ULONG ref_count() const { return refs_.load(); }

protected:
    virtual ~Object() = default;
    // Hook for objects that answer further interfaces (aggregates, tear-offs).
    virtual void* extra_interface(REFIID) { return nullptr; }
    IUnknown* primary() {
        using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
        return static_cast<First*>(this);
    }

private:
    std::atomic<ULONG> refs_{1};
};

// Owning interface pointer. Copies AddRef, destruction Releases.
template <class T>
class Ptr {
public:
    Ptr() = default;
    Ptr(std::nullptr_t) {}
    // Takes a new reference to p.
    explicit Ptr(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    Ptr(const Ptr& o) : Ptr(o.p_) {}
    Ptr(Ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ptr(const Ptr<U>& o) : Ptr(static_cast<T*>(o.get())) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ptr(Ptr<U>&& o) noexcept : p_(o.detach()) {}
    ~Ptr() { reset(); }
    Ptr& operator=(Ptr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }

    // Takes over a reference the caller already owns.
    static Ptr adopt(T* p) {
        Ptr r;
        r.p_ = p;
        return r;
    }
    T* detach() { return std::exchange(p_, nullptr); }
    void reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out-parameters: releases what is held and hands out the slot.
    T** put() {
        reset();
        return &p_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }

    template <class U>
    Ptr<U> query() const {
        Ptr<U> r;
        if (p_) p_->QueryInterface(U::iid, r.put_void());
        return r;
    }
    friend bool operator==(const Ptr& a, const Ptr& b) { return a.p_ == b.p_; }
    friend bool operator==(const Ptr& a, std::nullptr_t) { return a.p_ == nullptr; }

private:
    T* p_ = nullptr;
};

template <class T, class... Args>
Ptr<T> make(Args&&... args) {
    return Ptr<T>::adopt(new T(std::forward<Args>(args)...));
}

}  // namespace com
