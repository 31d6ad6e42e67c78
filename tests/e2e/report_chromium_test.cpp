// The HTML page as a browser sees it: headless Chromium loads it without a
// console message, its DOM holds the charts, and its picture shows them.
#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kChromium = "/usr/bin/chromium";
const std::string kReport = MORVANE_REPORT_BIN;
const std::string kData = MORVANE_REPORT_DATA_DIR;

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ChromiumPage : public ::testing::Test {
 protected:
  void SetUp() override {
    // On a developer's machine the browser is optional; in CI a missing one
    // would quietly leave the page untested.
    if (!fs::exists(kChromium)) {
      if (std::getenv("CI") != nullptr) FAIL() << kChromium << " is not installed and CI is set";
      GTEST_SKIP() << kChromium << " is not installed";
    }
    scratch_.emplace("morvane-report-html-");
    dir_ = scratch_->path().string();
    page_ = dir_ + "/page.html";
    const auto r = test_support::run_process(
        {kReport, "--html", page_, kData + "/serving_run.jsonl"}, {}, 30s);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  // Chromium with a fresh profile and nothing that reaches the network.
  test_support::ProcessResult chromium(std::vector<std::string> extra) {
    const auto profile = dir_ + "/profile-" + std::to_string(++runs_);
    fs::create_directory(profile);
    std::vector<std::string> argv = {kChromium,
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--enable-logging=stderr",
                                     "--v=0",
                                     "--user-data-dir=" + profile};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("file://" + page_);
    return test_support::run_process(argv, {}, 120s);
  }

  std::optional<test_support::TempDir> scratch_;  // made only where Chromium is
  std::string dir_;
  std::string page_;
  int runs_ = 0;
};

TEST_F(ChromiumPage, DomHoldsEveryChartWithoutConsoleMessages) {
  const auto r = chromium({"--dump-dom"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Console messages are logged as ":CONSOLE(" or ":CONSOLE:" lines; an SVG
  // attribute the browser cannot read shows up there.
  EXPECT_EQ(r.err.find(":CONSOLE"), std::string::npos) << r.err;

  const auto& dom = r.out;
  EXPECT_EQ(count(dom, "<svg "), 5u);
  EXPECT_EQ(count(dom, "</svg>"), 5u);
  EXPECT_EQ(count(dom, "<polyline "), 4u);     // throughput, TTFT, TPOT, goodput
  EXPECT_EQ(count(dom, "class=\"bar\""), 8u);  // power of every point
  EXPECT_EQ(count(dom, "class=\"ref\""), 2u);  // the two latency objectives
  // A marker per value: 8 points, of which the two repeats carry no p99 TTFT
  // and the single stream no goodput the headline would count.
  EXPECT_EQ(count(dom, "<circle "), 8u + 6u + 8u + 7u);
  EXPECT_NE(dom.find("SLO TTFT 1000 ms"), std::string::npos);
  EXPECT_NE(dom.find("SLO TPOT 50 ms"), std::string::npos);
  EXPECT_NE(dom.find("<table class=\"points\">"), std::string::npos);
}

struct Rgb {
  int r, g, b;
};

// Decoded with libpng's simplified reader into 8-bit RGB.
std::vector<Rgb> read_png(const std::string& path, unsigned& width, unsigned& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> bytes(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return {};
  width = image.width;
  height = image.height;
  std::vector<Rgb> pixels;
  for (std::size_t i = 0; i + 2 < bytes.size(); i += 3)
    pixels.push_back({bytes[i], bytes[i + 1], bytes[i + 2]});
  return pixels;
}

TEST_F(ChromiumPage, ScreenshotShowsTheChartColours) {
  const auto shot = dir_ + "/shot.png";
  const auto r = chromium({"--window-size=1280,1400", "--screenshot=" + shot});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  unsigned width = 0, height = 0;
  const auto pixels = read_png(shot, width, height);
  ASSERT_FALSE(pixels.empty()) << "no readable screenshot";
  EXPECT_EQ(width, 1280u);

  const auto near = [](const Rgb& p, const Rgb& want) {
    return std::abs(p.r - want.r) + std::abs(p.g - want.g) + std::abs(p.b - want.b) < 30;
  };
  std::size_t not_white = 0, throughput_line = 0, power_bars = 0, slo_lines = 0;
  for (const auto& p : pixels) {
    if (p.r < 250 || p.g < 250 || p.b < 250) ++not_white;
    if (near(p, {0x1f, 0x77, 0xb4})) ++throughput_line;
    if (near(p, {0xff, 0x7f, 0x0e})) ++power_bars;
    if (near(p, {0xb4, 0x23, 0x18})) ++slo_lines;
  }
  EXPECT_GT(not_white, pixels.size() / 50);
  EXPECT_GT(throughput_line, 200u);
  EXPECT_GT(power_bars, 10000u);  // eight bars of about 30 x 170 pixels
  EXPECT_GT(slo_lines, 100u);
}

// The leaderboard of the recorded runs: per table a Pareto chart with its
// frontier marked, and tokens per watt for the runs that read power.
TEST_F(ChromiumPage, LeaderboardDrawsTheParetoFrontier) {
  const auto board = dir_ + "/board.html";
  const auto made =
      test_support::run_process({kReport, "--html", board, kData + "/leaderboard"}, {}, 30s);
  ASSERT_EQ(made.exit_code, 0) << made.err;
  page_ = board;
  const auto r = chromium({"--dump-dom"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find(":CONSOLE"), std::string::npos) << r.err;
  const auto& dom = r.out;
  EXPECT_EQ(count(dom, "<table class=\"leaderboard\">"), 2u);
  EXPECT_EQ(count(dom, "<svg "), 4u);  // per table: Pareto and tokens per watt
  EXPECT_EQ(count(dom, "<figcaption>Each "), 4u);
  // Serving: a, b, c, f have both values; f is slower and less than b, so
  // the frontier is a, b and c. Throughput: e alone.
  EXPECT_EQ(count(dom, "class=\"marker\""), 5u);
  EXPECT_EQ(count(dom, "class=\"marker frontier\""), 4u);
  EXPECT_EQ(count(dom, "<polyline "), 1u);
  EXPECT_EQ(count(dom, "class=\"bar\""), 3u);  // a, b and e read power

  const auto shot = dir_ + "/board.png";
  const auto s = chromium({"--window-size=1280,1400", "--screenshot=" + shot});
  ASSERT_EQ(s.exit_code, 0) << s.err;
  unsigned width = 0, height = 0;
  const auto pixels = read_png(shot, width, height);
  ASSERT_FALSE(pixels.empty()) << "no readable screenshot";
  std::size_t frontier = 0, bars = 0;
  for (const auto& p : pixels) {
    if (std::abs(p.r - 0xd6) + std::abs(p.g - 0x27) + std::abs(p.b - 0x28) < 30) ++frontier;
    if (std::abs(p.r - 0x2c) + std::abs(p.g - 0xa0) + std::abs(p.b - 0x2c) < 30) ++bars;
  }
  EXPECT_GT(frontier, 100u);  // the frontier's line and its markers
  EXPECT_GT(bars, 2000u);
}

}  // namespace
