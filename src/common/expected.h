/*
 * Carries either a result or an error in one return value. A function returns a plain value for
 * success or wraps its error in Unexpected, and both convert implicitly to Expected. Callers test
 * has_value() or the bool conversion first, because the accessors assert that the side they read
 * is the one held.
 */
#pragma once

// Expected<T, E>: the value of an operation or the reason it failed, shaped like C++23's
// std::expected so that a rename can replace it later. Expected failures travel as values; no
// exception crosses a thread, a Qt slot or a C interface.

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace zelvor::common {

// Marks a value as an error, so that Expected can tell failure from success even when T and E are
// the same type.
template <typename E>
class Unexpected
{
public:
    explicit Unexpected(E error) : m_error(std::move(error)) {}

    const E& error() const& { return m_error; }
    E& error() & { return m_error; }
    E&& error() && { return std::move(m_error); }

private:
    E m_error;
};

template <typename E>
Unexpected(E) -> Unexpected<E>;

template <typename T, typename E>
class [[nodiscard]] Expected
{
public:
    using value_type = T;
    using error_type = E;

    // A default-constructed Expected is a success holding a default T, not an error.
    Expected() requires std::is_default_constructible_v<T> : m_storage(std::in_place_index<0>) {}
    Expected(T value) : m_storage(std::in_place_index<0>, std::move(value)) {}
    // G may differ from E as long as it converts to it.
    template <typename G>
    Expected(Unexpected<G> failure) : m_storage(std::in_place_index<1>, std::move(failure).error())
    {}

    bool has_value() const { return m_storage.index() == 0; }
    explicit operator bool() const { return has_value(); }

    const T& value() const&
    {
        assert(has_value());
        return std::get<0>(m_storage);
    }
    T& value() &
    {
        assert(has_value());
        return std::get<0>(m_storage);
    }
    T&& value() &&
    {
        assert(has_value());
        return std::get<0>(std::move(m_storage));
    }
    const E& error() const&
    {
        assert(!has_value());
        return std::get<1>(m_storage);
    }
    E& error() &
    {
        assert(!has_value());
        return std::get<1>(m_storage);
    }

    const T& operator*() const& { return value(); }
    T& operator*() & { return value(); }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }

    // Returns a copy and leaves this object unchanged; the fallback is evaluated by the caller
    // even when a value is present.
    template <typename U>
    T value_or(U&& fallback) const&
    {
        return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

private:
    // Index 0 is the value and index 1 the error; access goes by index because T and E may be the
    // same type.
    std::variant<T, E> m_storage;
};

// A variant cannot hold void, so success is represented by the absence of an error.
template <typename E>
class [[nodiscard]] Expected<void, E>
{
public:
    using value_type = void;
    using error_type = E;

    Expected() = default;
    template <typename G>
    Expected(Unexpected<G> failure) : m_error(std::move(failure).error())
    {}

    bool has_value() const { return !m_error.has_value(); }
    explicit operator bool() const { return has_value(); }

    const E& error() const&
    {
        assert(!has_value());
        return *m_error;
    }

private:
    std::optional<E> m_error;
};

} // namespace zelvor::common
