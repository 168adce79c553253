// Built with the engine's own folder on the include path, as a user of the library may set it up: no engine
// header may then stand in for a standard one (a "limits.h" there used to replace <climits>, and Eigen
// failed to compile).

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstdint>

#include <Eigen/Dense>

#include "dsp.h"
#include "engine_limits.h"

TEST(IncludePath, StandardHeadersAreNotShadowedByTheEngine)
{
    EXPECT_EQ(INT_MAX, 2147483647);
    EXPECT_GT(FLT_MAX, 1e38f);
    EXPECT_GT(neural::limits::kMaxChannels, 0);
    const Eigen::Matrix2f m = Eigen::Matrix2f::Identity();
    EXPECT_EQ(m.trace(), 2.0f);
}
