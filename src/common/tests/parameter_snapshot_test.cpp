#include "common/realtime/parameter_snapshot.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <latch>
#include <thread>

namespace zelvor::common {
namespace {

// A parameter set that counts its live instances and whose fields all derive from its id, so
// that reading a freed or half-built set shows (and ASan or TSan name the culprit).
class Parameters
{
public:
    static inline std::atomic<int> live{0};

    explicit Parameters(std::int64_t id) : m_id(id)
    {
        for (std::size_t i = 0; i < m_gains.size(); ++i) {
            m_gains[i] = static_cast<double>(id) * static_cast<double>(i + 1);
        }
        live.fetch_add(1, std::memory_order_relaxed);
    }
    Parameters(const Parameters& other) : m_id(other.m_id), m_gains(other.m_gains)
    {
        live.fetch_add(1, std::memory_order_relaxed);
    }
    Parameters& operator=(const Parameters&) = delete;
    ~Parameters()
    {
        m_id = -1;
        live.fetch_sub(1, std::memory_order_relaxed);
    }

    std::int64_t id() const { return m_id; }
    bool consistent() const
    {
        for (std::size_t i = 0; i < m_gains.size(); ++i) {
            if (m_gains[i] != static_cast<double>(m_id) * static_cast<double>(i + 1)) {
                return false;
            }
        }
        return m_id >= 0;
    }

private:
    std::int64_t m_id;
    std::array<double, 8> m_gains{};
};

TEST(ParameterSnapshot, ARetiredSetLivesUntilTheReaderMovesOnAndIsThenCollected)
{
    ASSERT_EQ(Parameters::live.load(), 0);
    {
        ParameterSnapshot<Parameters> snapshot(Parameters(1));
        const Parameters* held = snapshot.read();
        EXPECT_EQ(held->id(), 1);

        // Retired while the reader holds it: survives the publish and a collect().
        snapshot.publish(Parameters(2));
        snapshot.collect();
        EXPECT_EQ(Parameters::live.load(), 2);
        EXPECT_EQ(held->id(), 1);
        EXPECT_EQ(snapshot.read()->id(), 2);
        EXPECT_EQ(snapshot.read()->id(), 2);
        snapshot.collect();
        EXPECT_EQ(Parameters::live.load(), 1);

        // Two publishes without a read: the set never read goes at once, the held one stays.
        snapshot.publish(Parameters(3));
        snapshot.publish(Parameters(4));
        EXPECT_EQ(Parameters::live.load(), 2);
        EXPECT_EQ(snapshot.read()->id(), 4);
        snapshot.collect();
        EXPECT_EQ(Parameters::live.load(), 1);
    }
    EXPECT_EQ(Parameters::live.load(), 0);
}

TEST(ParameterSnapshotConcurrency, TheReaderOnlySeesWholeLiveSetsAndNothingLeaks)
{
    constexpr std::int64_t kPublishes = 20'000;
    ASSERT_EQ(Parameters::live.load(), 0);
    std::int64_t lastRead = -1;
    {
        ParameterSnapshot<Parameters> snapshot(Parameters(0));
        std::atomic<bool> publisherDone{false};
        std::int64_t reads = 0;
        std::int64_t broken = 0;
        std::int64_t backwards = 0;
        std::latch readerStarted(1);

        std::thread reader([&] {
            readerStarted.count_down();
            // One read per "buffer"; the set is used a little before the next read.
            while (!publisherDone.load(std::memory_order_acquire)) {
                const Parameters* p = snapshot.read();
                broken += p->consistent() ? 0 : 1;
                backwards += p->id() < lastRead ? 1 : 0;
                lastRead = p->id();
                broken += p->consistent() ? 0 : 1;
                ++reads;
            }
        });

        readerStarted.wait();
        for (std::int64_t id = 1; id <= kPublishes; ++id) {
            snapshot.publish(Parameters(id));
            if (id % 7 == 0) {
                snapshot.collect();
            }
        }
        publisherDone.store(true, std::memory_order_release);
        reader.join();

        EXPECT_EQ(broken, 0) << "of " << reads << " reads";
        EXPECT_EQ(backwards, 0) << "of " << reads << " reads";
        // Only the current set and, if it is an older one, the set the reader last took remain.
        snapshot.collect();
        EXPECT_EQ(Parameters::live.load(), lastRead == kPublishes ? 1 : 2);
    }
    EXPECT_EQ(Parameters::live.load(), 0);
}

} // namespace
} // namespace zelvor::common
