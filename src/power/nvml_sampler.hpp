#pragma once
// GPU telemetry read from NVML, which is opened at run time so the program
// runs unchanged on machines without an NVIDIA driver.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "power/gpu_sampler.hpp"

namespace power {

inline constexpr const char* nvml_library = "libnvidia-ml.so.1";

class NvmlSampler final : public GpuSampler {
 public:
  // Opens `library` (a file name searched the dynamic loader's way, or a
  // path), binds the entry points and initialises NVML. Without the library,
  // its set-up entry points or a successful initialisation it gives nothing
  // (the cause is not reported); a missing reading entry point only leaves
  // that figure absent. An empty GPU list is accepted.
  static std::optional<NvmlSampler> try_new(std::vector<std::uint32_t> gpu_ids,
                                            const std::string& library = nvml_library);

  NvmlSampler(NvmlSampler&&) noexcept;
  NvmlSampler& operator=(NvmlSampler&&) noexcept;
  // Shuts NVML down and unloads the library.
  ~NvmlSampler() override;

  // The three figures below, in one pass.
  GpuReading read() const override;

  // Empty when any GPU cannot be read, or when the sum is not above 0 W.
  std::optional<double> total_watts() const;
  // GPUs without a handle are skipped; a failed field reads 0; empty when
  // neither field can be asked.
  std::optional<std::vector<records::ThrottleReading>> throttle() const;
  // Empty when any GPU cannot be read or the list is empty; 0.0 is an answer.
  std::optional<double> vram_used_gb() const;

  const std::vector<std::uint32_t>& gpu_ids() const { return gpu_ids_; }

 private:
  struct Library;
  NvmlSampler(std::unique_ptr<Library> lib, std::vector<std::uint32_t> gpu_ids);

  std::unique_ptr<Library> lib_;
  std::vector<std::uint32_t> gpu_ids_;
};

}  // namespace power
