#pragma once
// FNRef<T>: the owning handle of one reference to a counted object, anything
// with AddRef and Release (managed objects, request items, COM interfaces).
//
//  - FNRef<T>(object) takes a reference of its own with AddRef. On a managed
//    object that nobody has counted yet this is the keeper's first reference:
//    from then on the object lives by its count.
//  - FNRef<T>::Adopt(object) takes over a reference that the caller already
//    holds (what a registry's Find handed out, a request item's creator
//    reference, an interface that a call returned) without counting again.
//  - A copy takes another reference, a move hands the reference over, and
//    destruction or Reset gives it back with Release.
//  - Detach hands the reference to the caller, who gives it back himself.
#include <cstddef>
#include <type_traits>
#include <utility>

template <class T>
class FNRef {
public:
    FNRef() noexcept = default;
    FNRef(std::nullptr_t) noexcept {}
    explicit FNRef(T* object) : object_(object)
    {
        if (object_)
            object_->AddRef();
    }
    static FNRef Adopt(T* object) noexcept
    {
        FNRef ref;
        ref.object_ = object;
        return ref;
    }

    FNRef(const FNRef& other) : FNRef(other.object_) {}
    FNRef(FNRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    FNRef(const FNRef<U>& other) : FNRef(static_cast<T*>(other.Get()))
    {
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    FNRef(FNRef<U>&& other) noexcept : object_(other.Detach())
    {
    }
    ~FNRef() { Reset(); }

    FNRef& operator=(FNRef other) noexcept
    {
        std::swap(object_, other.object_);
        return *this;
    }

    // Gives the reference back (when there is one) and holds nothing.
    void Reset() noexcept
    {
        if (T* object = std::exchange(object_, nullptr))
            object->Release();
    }
    // Hands the reference over to the caller.
    [[nodiscard]] T* Detach() noexcept { return std::exchange(object_, nullptr); }

    T* Get() const noexcept { return object_; }
    T* operator->() const noexcept { return object_; }
    T& operator*() const noexcept { return *object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

    friend bool operator==(const FNRef& a, const FNRef& b) noexcept { return a.object_ == b.object_; }
    friend bool operator==(const FNRef& a, std::nullptr_t) noexcept { return a.object_ == nullptr; }
    friend bool operator==(const FNRef& a, const T* b) noexcept { return a.object_ == b; }

private:
    T* object_ = nullptr;
};
