#include "broadcast/testing/controller_rig.h"
#include "ui/kit/switch.h"
#include "ui/meters/loudness_meter_view.h"
#include "ui/meters/spectrum_view.h"

#include <QTest>

#include <gtest/gtest.h>

#include <array>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;

class MeterViewsTest : public ::testing::Test
{
protected:
    broadcast::testing::Rig rig;
    std::unique_ptr<broadcast::BroadcasterState> state = rig.make(true);
};

TEST_F(MeterViewsTest, TheNormalizeSwitchWritesTheControllersSettingAndFollowsIt)
{
    LoudnessMeterView view(*state);
    view.show();
    auto* normalize = view.findChild<Switch*>();
    ASSERT_NE(normalize, nullptr);
    EXPECT_FALSE(normalize->isChecked());
    QTest::mouseClick(normalize, Qt::LeftButton);
    EXPECT_TRUE(state->normalizeLoudness());
    state->setNormalizeLoudness(false);
    EXPECT_FALSE(normalize->isChecked()) << "a change elsewhere (Ctrl+L) shows in the switch";
    EXPECT_FALSE(state->normalizeLoudness()) << "showing it does not write it back";
}

TEST_F(MeterViewsTest, TheSpectrumCardSaysHowLoudTheLoudestBandIs)
{
    SpectrumView view(*state);
    view.show();
    EXPECT_EQ(view.accessibleName(), u"Frequency spectrum analyzer"_s);
    std::array<float, 64> bands{};
    bands.fill(-80.0F);
    view.showBands(bands);
    EXPECT_EQ(view.accessibleDescription(), u"Silent"_s);
    bands[40] = -2.0F;
    view.showBands(bands);
    EXPECT_EQ(view.accessibleDescription(), u"Very loud signal, near clipping"_s);
}

} // namespace
} // namespace zelvor::ui
