#pragma once

#include <functional>
#include <memory>

namespace zelvor::common {

/// Runs functions on the main (Qt) thread for an owner that lives there and may be gone by the
/// time a function arrives: a worker reports back to the object that started it.
///
/// The owner holds a MainThreadHop as a member and hands its workers copies of handle(). A
/// handle's post() queues the function to the main thread's event loop; when it gets there, it
/// runs only if the hop, and so its owner, still exists. A handle holds nothing of the owner's,
/// only a weak reference to a token of the hop's, so a worker never touches the owner itself.
///
/// The hop is destroyed on the main thread and functions are delivered there, so that checking
/// the token at delivery is enough: no delivery can overlap the owner's destruction.
///
/// Thread: the hop is created and destroyed on the main thread; handles are copied and used on
/// any thread (not a real-time one: post() allocates). The application object outlives every
/// thread that posts.
class MainThreadHop final
{
public:
    /// Thread: any.
    class Handle
    {
    public:
        /// A handle of no hop: what it posts never runs.
        Handle() = default;

        /// Queues fn to run on the main thread, always later, even when called there. fn runs
        /// only if the hop still exists then; otherwise it is destroyed, on the main thread,
        /// without running. False when fn is empty or there is no application object.
        bool post(std::function<void()> fn) const;

    private:
        friend class MainThreadHop;
        explicit Handle(std::weak_ptr<const void> alive) : m_alive(std::move(alive)) {}

        std::weak_ptr<const void> m_alive;
    };

    MainThreadHop();
    ~MainThreadHop();

    MainThreadHop(const MainThreadHop&) = delete;
    MainThreadHop& operator=(const MainThreadHop&) = delete;

    Handle handle() const;

private:
    // Expires with the hop; handles only ever see it through a weak reference.
    std::shared_ptr<const void> m_alive;
};

} // namespace zelvor::common
