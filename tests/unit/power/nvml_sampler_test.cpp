#include "power/nvml_sampler.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace power {
namespace {

namespace fs = std::filesystem;

// clear() unsets just the names listed here, so a variable that a test sets must be in this list
// or it would leak into later tests.
constexpr std::array<const char*, 7> fake_variables = {
    "FAKE_NVML_INIT_FAIL", "FAKE_NVML_DEVICE_COUNT", "FAKE_NVML_POWER_MW", "FAKE_NVML_USED_BYTES",
    "FAKE_NVML_THROTTLE",  "FAKE_NVML_SM_CLOCK_MHZ", "FAKE_NVML_FAIL"};

// Without the variable the result is an empty path, since building a path from a null pointer is
// undefined. library() is then a bare file name, and the existence check in SetUp reports it.
fs::path fake_dir() {
  const char* tools = std::getenv("MORVANE_TOOLS_DIR");
  return tools == nullptr ? fs::path() : fs::path(tools) / "fake_nvml";
}

using Env = std::vector<std::pair<const char*, const char*>>;

// Each test configures the stand-in NVML through its variables from scratch.
class FakeNvml : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps googletest from running the test body, so a library that was
  // not built shows up as one clear message instead of a row of failed readings.
  void SetUp() override {
    clear();
    ASSERT_TRUE(fs::exists(library())) << library() << " is not built";
  }
  void TearDown() override { clear(); }

  static std::string library() { return (fake_dir() / "libnvidia-ml.so.1").string(); }
  static void apply(const Env& env) {
    for (auto [name, value] : env) setenv(name, value, 1);
  }
  static void clear() {
    for (const char* name : fake_variables) unsetenv(name);
  }
};

struct ReadingCase {
  const char* name;
  Env env;
  std::vector<std::uint32_t> gpus;
  // An absent value means the question got no answer, which differs from a zero: 0 bytes in use is
  // a valid memory figure, 0 W is not a valid power figure.
  std::optional<double> watts;
  std::optional<double> vram_gb;
  // The fields of a reading are the reason bits, the SM clock and the GPU index, so {4, 1395.0, 1}
  // means reason 4 at 1395 MHz on GPU 1.
  std::optional<std::vector<records::ThrottleReading>> throttle;
};

TEST_F(FakeNvml, ReadingsFollowTheFailureRulesOfEachQuestion) {
  // Power and memory are sums that need each listed GPU: 150000 mW + 120500 mW gives 270.5 W, and
  // one failed query empties the sum rather than giving a partial total. Throttle is a list, so it
  // just omits a GPU without a handle. Memory is divided by 2^30, so 1073741824 + 536870912 bytes
  // gives 1.5. With nothing set, two GPUs report 400 W and 80 GB in all. The reason mask keeps
  // nine bits: 0xFFFFF208 becomes 8.
  const std::vector<ReadingCase> cases = {
      {"two GPUs add up",
       {{"FAKE_NVML_POWER_MW", "150000,120500"},
        {"FAKE_NVML_USED_BYTES", "1073741824,536870912"},
        {"FAKE_NVML_THROTTLE", "0,4"},
        {"FAKE_NVML_SM_CLOCK_MHZ", "1410,1395"}},
       {0, 1},
       270.5,
       1.5,
       std::vector<records::ThrottleReading>{{0, 1410.0, 0}, {4, 1395.0, 1}}},
      {"one failing power query empties the power answer",
       {{"FAKE_NVML_POWER_MW", "150000,120500"}, {"FAKE_NVML_FAIL", "power:1"}},
       {0, 1},
       std::nullopt,
       80.0,
       std::vector<records::ThrottleReading>{{0, 1410.0, 0}, {0, 1410.0, 1}}},
      {"one failing memory query empties the memory answer",
       {{"FAKE_NVML_FAIL", "memory:0"}},
       {0, 1},
       400.0,
       std::nullopt,
       std::vector<records::ThrottleReading>{{0, 1410.0, 0}, {0, 1410.0, 1}}},
      {"zero watts is no answer, zero bytes is one",
       {{"FAKE_NVML_POWER_MW", "0"}, {"FAKE_NVML_USED_BYTES", "0"}},
       {0, 1},
       std::nullopt,
       0.0,
       std::vector<records::ThrottleReading>{{0, 1410.0, 0}, {0, 1410.0, 1}}},
      {"80 GiB is exactly 80 GB",
       {{"FAKE_NVML_USED_BYTES", "85899345920"}},
       {3},
       200.0,
       80.0,
       std::vector<records::ThrottleReading>{{0, 1410.0, 3}}},
      {"a GPU without handle is skipped in throttle only",
       {{"FAKE_NVML_FAIL", "handle:1"}, {"FAKE_NVML_THROTTLE", "0,0x20"}},
       {1, 0},
       std::nullopt,
       std::nullopt,
       std::vector<records::ThrottleReading>{{0, 1410.0, 0}}},
      {"a GPU index the machine lacks behaves as a failed handle",
       {{"FAKE_NVML_DEVICE_COUNT", "2"}},
       {0, 5},
       std::nullopt,
       std::nullopt,
       std::vector<records::ThrottleReading>{{0, 1410.0, 0}}},
      {"no reachable GPU: every answer empty",
       {{"FAKE_NVML_DEVICE_COUNT", "1"}},
       {4},
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"empty GPU list: every answer empty", {}, {}, std::nullopt, std::nullopt, std::nullopt},
      {"reasons beyond the nine published ones are dropped, idle alone stays 1",
       {{"FAKE_NVML_THROTTLE", "0xFFFFF208,0x1"}},
       {0, 1},
       400.0,
       80.0,
       std::vector<records::ThrottleReading>{{0x1FF & 0xFFFFF208, 1410.0, 0}, {1, 1410.0, 1}}},
      {"failed throttle and clock calls zero their own field only",
       {{"FAKE_NVML_THROTTLE", "8,8"}, {"FAKE_NVML_FAIL", "throttle:0,clock:1"}},
       {0, 1},
       400.0,
       80.0,
       std::vector<records::ThrottleReading>{{0, 1410.0, 0}, {8, 0.0, 1}}},
      {"duplicate indices are read twice",
       {{"FAKE_NVML_POWER_MW", "100250"}, {"FAKE_NVML_USED_BYTES", "1073741824"}},
       {2, 2},
       200.5,
       2.0,
       std::vector<records::ThrottleReading>{{0, 1410.0, 2}, {0, 1410.0, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from no settings, because a variable left by the case before, such as a
    // failure rule, would change its defaults.
    clear();
    apply(c.env);
    auto sampler = NvmlSampler::try_new(c.gpus, library());
    ASSERT_TRUE(sampler.has_value());
    // The indices come back exactly as given, including repeats and ones without a device; a bad
    // index shows in the answers and does not make try_new fail.
    EXPECT_EQ(sampler->gpu_ids(), c.gpus);
    EXPECT_EQ(sampler->total_watts(), c.watts);
    EXPECT_EQ(sampler->vram_used_gb(), c.vram_gb);
    EXPECT_EQ(sampler->throttle(), c.throttle);
  }
}

// Both failures surface as an empty optional from try_new, so a caller can go on without GPU
// figures and needs no exception handling.
TEST_F(FakeNvml, RefusesWhatCannotBeOpenedOrInitialised) {
  struct Case {
    const char* name;
    std::string library;
    Env env;
  };
  const std::vector<Case> cases = {
      {"missing library", (fake_dir() / "libnvidia-ml-absent.so.1").string(), {}},
      {"initialisation refused", library(), {{"FAKE_NVML_INIT_FAIL", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    apply(c.env);
    EXPECT_FALSE(NvmlSampler::try_new({0}, c.library).has_value());
  }
}

TEST_F(FakeNvml, AMissingQueryLeavesOnlyItsFigureAbsent) {
  auto sampler = NvmlSampler::try_new({0, 1}, (fake_dir() / "libnvidia-ml-no-clock.so.1").string());
  ASSERT_TRUE(sampler.has_value());
  // Set after the sampler was made and still visible in the reading, so throttle values are
  // fetched when asked for and not fixed at construction.
  apply({{"FAKE_NVML_THROTTLE", "8,1"}});
  const auto reading = sampler->read();
  EXPECT_EQ(reading.watts, 400.0);
  EXPECT_EQ(reading.vram_gb, 80.0);
  // Throttle reasons are read; the clock query is missing and reads 0.
  EXPECT_EQ(reading.throttle, (std::vector<records::ThrottleReading>{{8, 0.0, 0}, {1, 0.0, 1}}));
}

TEST_F(FakeNvml, ReleasingTheSamplerShutsNvmlDownAndUnloadsIt) {
  using LiveInits = int (*)();
  auto sampler = NvmlSampler::try_new({0}, library());
  ASSERT_TRUE(sampler.has_value());
  {
    // RTLD_NOLOAD gives a handle only if the library is already loaded, which proves that the
    // sampler holds it. The handle also adds a reference, which keeps the counter callable after
    // the sampler has let go.
    void* held = dlopen(library().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(held, nullptr);
    auto live_inits = reinterpret_cast<LiveInits>(dlsym(held, "fake_nvml_live_inits"));
    ASSERT_NE(live_inits, nullptr);
    EXPECT_EQ(live_inits(), 1);
    // Moving keeps one owner: one shutdown, not two.
    NvmlSampler moved = std::move(*sampler);
    // Destroys the moved-from sampler. It must not shut NVML down, or the count would drop to 0
    // here and the new owner's next query would fail.
    sampler.reset();
    EXPECT_EQ(live_inits(), 1);
    EXPECT_EQ(moved.total_watts(), 200.0);
    { NvmlSampler gone = std::move(moved); }
    // The last owner has gone, so the one initialisation is matched by one shutdown.
    EXPECT_EQ(live_inits(), 0);
    dlclose(held);
  }
  // With the test's own reference closed, a null result shows that the sampler also closed its
  // handle; a leaked one would keep the library loaded.
  EXPECT_EQ(dlopen(library().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// Run by the test below in a child process whose LD_LIBRARY_PATH points at the
// stand-in, to show that the default name is looked up the loader's way.
TEST(NvmlDefaultName, DISABLED_OpensTheDefaultNameFromTheLoaderPath) {
  // No path is passed, so the loader's search decides which library opens. The DISABLED_ prefix
  // keeps this out of ordinary runs, where that search path is not prepared.
  auto sampler = NvmlSampler::try_new({0, 1});
  ASSERT_TRUE(sampler.has_value());
  // The parent sets 61500 mW for each GPU, and 2 × 61.5 W = 123 W.
  EXPECT_EQ(sampler->total_watts(), 123.0);
}

// A child process is needed because the dynamic loader reads LD_LIBRARY_PATH at program start;
// changing it with setenv in this process would have no effect on dlopen. The child is this same
// binary, found through /proc/self/exe and filtered down to the one disabled test.
TEST_F(FakeNvml, DefaultNameResolvesThroughLdLibraryPath) {
  std::string command =
      "LD_LIBRARY_PATH='" + fake_dir().string() + "' FAKE_NVML_POWER_MW=61500 '" +
      fs::read_symlink("/proc/self/exe").string() +
      "' --gtest_also_run_disabled_tests"
      " --gtest_filter=NvmlDefaultName.DISABLED_OpensTheDefaultNameFromTheLoaderPath 2>&1";
  FILE* child = popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string output;
  std::array<char, 4096> buffer{};
  // Reads to end of file before pclose, so the child can finish writing and its whole output is
  // there for the failure messages.
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), child))
    output.append(buffer.data(), n);
  int status = pclose(child);
  // The exit code below has a meaning only if the child ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  // By default googletest also exits with 0 when the filter matches nothing, so the exit code
  // alone would not notice a renamed test.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
}  // namespace power
