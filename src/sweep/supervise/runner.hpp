#pragma once
// Where a sweep's runs happen: this host, one recipe at a time, or Slurm
// batch jobs. The controller loop (controller_loop.hpp) hands a runner the
// runs it has begun in the store and takes back how they ended; the loop
// alone chooses bars, writes the store, shows verdicts and sets the exit
// status.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "sweep/plan/bars.hpp"
#include "sweep/plan/recipes.hpp"
#include "sweep/store/store.hpp"

namespace sweep {

// A run begun in the store, for a runner to carry out.
struct RunTicket {
  const Recipe* recipe = nullptr;
  std::int64_t benchmark_id = 0;
  std::optional<Bar> bar{};
  std::size_t position = 0;  // the recipe's place in the sweep, from 1
  std::size_t recipes = 0;   // of this many
};

// How a run a runner carried out ended.
struct RunOutcome {
  std::int64_t benchmark_id = 0;
  std::string recipe{};
  RunEnd end{};
  std::optional<boost::json::object> result{};  // its last result record
  double seconds = 0;
  std::vector<std::uint32_t> unclimbed{};  // a dominated run's rungs it did not need
  // The bar the run was measured against, when it was chosen where it ran.
  std::optional<std::optional<Bar>> bar_used{};
  // The figure lines its harness wrote, stored with its end.
  std::vector<std::string> figures{};
  bool told = false;     // its verdict line was shown where it ran
  bool stopped = false;  // a stop signal ended it
  std::string fault{};   // the controller cannot go on (a record not kept)
};

// Hands one record line of run `benchmark_id` to the store, in order.
using RecordSink = std::function<std::expected<void, std::string>(std::int64_t benchmark_id,
                                                                  const std::string& line)>;

class Runner {
 public:
  virtual ~Runner() = default;

  // How many runs it keeps going at once.
  virtual std::size_t capacity() const = 0;
  // How many it has going.
  virtual std::size_t active() const = 0;
  // Takes up runs a controller that is gone left going; returns their recipes.
  virtual std::vector<std::string> adopt(const std::vector<RunRow>& rows) = 0;
  // The runs that set bars changed (and once before the first submit).
  virtual std::expected<void, std::string> bars_changed(const std::vector<FinishedRun>& runs) = 0;
  // Starts a run; returns the scheduler's id for it ("" when there is
  // none). A fault means nothing runs, and the loop leaves the row to run
  // again.
  virtual std::expected<std::string, std::string> submit(const RunTicket& ticket) = 0;
  // Stops one run it has going and forgets it (its id could not be kept).
  virtual void cancel(std::int64_t benchmark_id) = 0;
  // Waits a little, or until its run ends, and returns the runs that ended.
  virtual std::expected<std::vector<RunOutcome>, std::string> poll(const RecordSink& records) = 0;
  // Whether the sweep was cancelled: nothing more is submitted.
  virtual bool cancelled() = 0;
  // A stop signal: every run it has going is stopped; their outcomes.
  virtual std::vector<RunOutcome> stop(int signal) = 0;
};

}  // namespace sweep
