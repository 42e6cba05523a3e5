#pragma once
// Owns one reference to an interface and releases it when it goes.
#include <utility>

namespace tolvanex::com {

template <class Interface>
class ComPtr {
public:
    ComPtr() = default;
    explicit ComPtr(Interface* adopted) : pointer_(adopted) {}
    ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            reset();
            pointer_ = std::exchange(other.pointer_, nullptr);
        }
        return *this;
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() { reset(); }

    Interface* get() const { return pointer_; }
    Interface* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

    // For an out parameter: drops what is held and lets the callee write the new pointer.
    Interface** put() {
        reset();
        return &pointer_;
    }
    Interface* detach() { return std::exchange(pointer_, nullptr); }
    void reset() {
        if (Interface* held = std::exchange(pointer_, nullptr)) held->vtbl->Release(held);
    }

private:
    Interface* pointer_ = nullptr;
};

}  // namespace tolvanex::com
