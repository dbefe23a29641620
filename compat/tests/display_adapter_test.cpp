// The display-adapter flag: configured by the environment, 1 unless it says "0", and replaced for
// the process by the override.

#include <gtest/gtest.h>

#include <cstdlib>

#include "compat/display_adapter.h"

namespace {

TEST(DisplayAdapter, ConfiguredValueAndOverride) {
  unsetenv("CORVEL_DISPLAY_ADAPTER_FLAG");
  EXPECT_EQ(compat::DisplayAdapterProbe(), 1);
  // Only the exact text "0" turns the flag off: "00" gives 1, so the value is not read as a
  // number.
  const std::pair<const char*, int> cases[] = {{"0", 0}, {"1", 1}, {"", 1}, {"00", 1}, {"no", 1}};
  for (const auto& [value, flag] : cases) {
    setenv("CORVEL_DISPLAY_ADAPTER_FLAG", value, 1);
    EXPECT_EQ(compat::DisplayAdapterProbe(), flag) << value;
  }
  setenv("CORVEL_DISPLAY_ADAPTER_FLAG", "0", 1);
  compat::SetDisplayAdapterOverride(1);
  EXPECT_EQ(compat::DisplayAdapterProbe(), 1);
  // The variable still says "0", so the 1 comes from the override, and 7 reads back as 1 because
  // the probe yields a flag.
  compat::SetDisplayAdapterOverride(7);
  EXPECT_EQ(compat::DisplayAdapterProbe(), 1);
  compat::SetDisplayAdapterOverride(0);
  unsetenv("CORVEL_DISPLAY_ADAPTER_FLAG");
  EXPECT_EQ(compat::DisplayAdapterProbe(), 0);
  // Cleared last, as an override would outlive this test.
  compat::ClearDisplayAdapterOverride();
  EXPECT_EQ(compat::DisplayAdapterProbe(), 1);
}

}  // namespace
