/*
 * When the standard library does not define __cpp_lib_expected, std::unexpected and std::expected
 * are declared here with a small set of members. The general expected holds a variant whose index
 * 0 is the value and index 1 the error, so has_value is an index check. The void form holds only
 * an optional error, where an empty optional means success. An unexpected of any G converts into
 * either form.
 */
#pragma once
// clang 14 cannot use libstdc++ 12's std::expected (its constraints need newer concepts), so the
// fuzz build, and only it, gets this small stand-in with the members the program uses.
#include <expected>

#if !defined(__cpp_lib_expected)
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

template <class E>
class unexpected {
public:
    template <class G = E>
    constexpr explicit unexpected(G&& e) : error_(std::forward<G>(e)) {}
    constexpr const E& error() const& noexcept { return error_; }
    constexpr E& error() & noexcept { return error_; }
    constexpr E&& error() && noexcept { return std::move(error_); }

private:
    E error_;
};

// Deduces E from the argument's decayed type: unexpected("bad") gives E = const char*, which the
// expected constructors then convert to their own error type.
template <class E>
unexpected(E) -> unexpected<E>;

template <class T, class E>
class expected {
public:
    using value_type = T;
    using error_type = E;

    // Value-initialises T in index 0, so a default-constructed expected holds a value, not an
    // error.
    constexpr expected() : v_(std::in_place_index<0>) {}
    // The constraint keeps a nested expected or in_place_t off this path, leaving copy and move to
    // the implicit constructors.
    template <class U = T, class = enable_if_t<!is_same_v<remove_cvref_t<U>, expected> &&
                                               !is_same_v<remove_cvref_t<U>, in_place_t> && is_constructible_v<T, U>>>
    constexpr expected(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
    template <class G>
    constexpr expected(const unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
    template <class G>
    constexpr expected(unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u).error()) {}

    constexpr bool has_value() const noexcept { return v_.index() == 0; }
    constexpr explicit operator bool() const noexcept { return has_value(); }
    // These accessors go through std::get, so reading the value of an error state throws
    // std::bad_variant_access.
    constexpr T& operator*() & { return std::get<0>(v_); }
    constexpr const T& operator*() const& { return std::get<0>(v_); }
    constexpr T&& operator*() && { return std::get<0>(std::move(v_)); }
    constexpr T* operator->() { return &std::get<0>(v_); }
    constexpr const T* operator->() const { return &std::get<0>(v_); }
    constexpr T& value() & { return std::get<0>(v_); }
    constexpr const T& value() const& { return std::get<0>(v_); }
    constexpr E& error() & { return std::get<1>(v_); }
    constexpr const E& error() const& { return std::get<1>(v_); }
    constexpr E&& error() && { return std::get<1>(std::move(v_)); }
    template <class U>
    constexpr T value_or(U&& other) const& {
        // `other` is converted to T only when no value is held.
        return has_value() ? **this : static_cast<T>(std::forward<U>(other));
    }

private:
    variant<T, E> v_;
};

template <class E>
class expected<void, E> {
public:
    using value_type = void;
    using error_type = E;

    // error_ starts empty, which has_value reads as success.
    constexpr expected() = default;
    template <class G>
    constexpr expected(const unexpected<G>& u) : error_(u.error()) {}
    template <class G>
    constexpr expected(unexpected<G>&& u) : error_(std::move(u).error()) {}

    constexpr bool has_value() const noexcept { return !error_.has_value(); }
    constexpr explicit operator bool() const noexcept { return has_value(); }
    // The optional is dereferenced unchecked, so callers need !has_value() first.
    constexpr E& error() & { return *error_; }
    constexpr const E& error() const& { return *error_; }

private:
    optional<E> error_;
};

}  // namespace std
#endif
