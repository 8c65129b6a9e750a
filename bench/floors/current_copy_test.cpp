// The floors read the copy the store reads: over two valid NOR copies with
// flag bytes of every kind (active, obsolete, erased, others, equal), the
// floor's rule names the copy the store loads.
#include "bench/floors/current_copy.h"

#include "firmware_env/copies.h"
#include "tests/support/env_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(FloorCurrentCopy, ChoosesAsTheStoreDoes)
{
    const std::uint8_t flags[] = {0, 1, 2, 0x7F, 0xFE, 0xFF};
    for (const std::uint8_t flag0 : flags) {
        for (const std::uint8_t flag1 : flags) {
            env_test::Rig rig("/dev/mtd0 0 400 400\n/dev/mtd1 0 400 400\n");
            for (const char* path : {"/dev/mtd0", "/dev/mtd1"})
                rig.sim.add_device(path, flash_sim::nor(0x400, 0x400));
            rig.sim.seed("/dev/mtd0", 0, env_test::make_image(0x400, env_test::env_list({"copy=0"}), flag0));
            rig.sim.seed("/dev/mtd1", 0, env_test::make_image(0x400, env_test::env_list({"copy=1"}), flag1));

            const auto loaded = fwenv::load_environment(rig.env);
            ASSERT_TRUE(loaded) << rig.log.take();
            EXPECT_EQ(floor_current_of_flags(flag0, flag1), loaded->copy)
                << "flags " << unsigned{flag0} << " and " << unsigned{flag1};
        }
    }
}

} // namespace
