/*
 * Reads power, memory and throttle state of the listed GPUs through function pointers bound from
 * NVML at run time. try_new opens the library, binds the pointers and initialises NVML before it
 * hands out a sampler, and Library undoes those steps when destroyed. A read makes three separate
 * passes over the GPU list, each fetching the device handles anew, so one figure can be absent
 * while the others are there.
 */
#include "power/nvml_sampler.hpp"

#include <dlfcn.h>

#include <utility>

#include "power/nvml_api.hpp"

namespace power {

// Owns the open library and the NVML session. Copying is deleted because a second destructor would
// shut down and close the same handle again.
struct NvmlSampler::Library {
  void* handle = nullptr;
  nvml::InitFn init = nullptr;
  nvml::ShutdownFn shutdown = nullptr;
  nvml::HandleByIndexFn handle_by_index = nullptr;
  nvml::PowerUsageFn power_usage = nullptr;
  nvml::MemoryInfoFn memory_info = nullptr;
  nvml::ThrottleReasonsFn throttle_reasons = nullptr;
  nvml::ClockInfoFn clock_info = nullptr;
  // Set only after init has succeeded, so a set-up that fails earlier closes the library without
  // calling shutdown.
  bool initialised = false;

  Library() = default;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() {
    // Shutdown has to come before dlclose, which may unmap the code this pointer leads to.
    if (initialised) shutdown();
    if (handle != nullptr) dlclose(handle);
  }

  // Calls handle_by_index without a null test, because try_new gives no sampler when that entry
  // point is missing.
  std::optional<nvml::Device> device(std::uint32_t index) const {
    nvml::Device device = nullptr;
    if (handle_by_index(index, &device) != nvml::success) return std::nullopt;
    return device;
  }
};

namespace {

// Leaves `out` alone when the symbol is missing, so an optional pointer stays null, which is what
// the readers test. Nothing checks that Fn matches the symbol's real signature.
template <class Fn>
bool bind(void* handle, const char* name, Fn& out) {
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) return false;
  out = reinterpret_cast<Fn>(symbol);
  return true;
}

}  // namespace

std::optional<NvmlSampler> NvmlSampler::try_new(std::vector<std::uint32_t> gpu_ids,
                                                const std::string& library) {
  auto lib = std::make_unique<Library>();
  // RTLD_NOW resolves the library's symbols here, so an unresolved one fails the open and not a
  // later call.
  lib->handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib->handle == nullptr) return std::nullopt;
  void* h = lib->handle;
  bool bound = bind(h, "nvmlInit_v2", lib->init) && bind(h, "nvmlShutdown", lib->shutdown) &&
               bind(h, "nvmlDeviceGetHandleByIndex_v2", lib->handle_by_index);
  if (!bound) return std::nullopt;
  // Older drivers lack some queries; each missing one costs only its figure.
  bind(h, "nvmlDeviceGetPowerUsage", lib->power_usage);
  bind(h, "nvmlDeviceGetMemoryInfo_v2", lib->memory_info);
  bind(h, "nvmlDeviceGetCurrentClocksThrottleReasons", lib->throttle_reasons);
  bind(h, "nvmlDeviceGetClockInfo", lib->clock_info);
  if (lib->init() != nvml::success) return std::nullopt;
  lib->initialised = true;
  return NvmlSampler(std::move(lib), std::move(gpu_ids));
}

NvmlSampler::NvmlSampler(std::unique_ptr<Library> lib, std::vector<std::uint32_t> gpu_ids)
    : lib_(std::move(lib)), gpu_ids_(std::move(gpu_ids)) {}

// Defaulted here, where Library is complete, since unique_ptr needs that to delete it. A
// moved-from sampler has no library and must not be read.
NvmlSampler::NvmlSampler(NvmlSampler&&) noexcept = default;
NvmlSampler& NvmlSampler::operator=(NvmlSampler&&) noexcept = default;
NvmlSampler::~NvmlSampler() = default;

GpuReading NvmlSampler::read() const {
  GpuReading reading;
  reading.watts = total_watts();
  reading.vram_gb = vram_used_gb();
  if (auto throttled = throttle()) reading.throttle = std::move(*throttled);
  return reading;
}

// A sum over some of the GPUs would pass for the whole, so one failure drops the figure: 250000 mW
// and 150000 mW give 400.0 W, but if the second read fails the result is empty.
std::optional<double> NvmlSampler::total_watts() const {
  if (lib_->power_usage == nullptr) return std::nullopt;
  double watts = 0.0;
  for (std::uint32_t index : gpu_ids_) {
    auto device = lib_->device(index);
    if (!device) return std::nullopt;
    unsigned int milliwatts = 0;
    if (lib_->power_usage(*device, &milliwatts) != nvml::success) return std::nullopt;
    watts += static_cast<double>(milliwatts) / 1000.0;
  }
  // No GPU drawing anything is no reading at all.
  if (!(watts > 0.0)) return std::nullopt;
  return watts;
}

std::optional<double> NvmlSampler::vram_used_gb() const {
  if (gpu_ids_.empty() || lib_->memory_info == nullptr) return std::nullopt;
  double gb = 0.0;
  for (std::uint32_t index : gpu_ids_) {
    auto device = lib_->device(index);
    if (!device) return std::nullopt;
    nvml::MemoryV2 memory{};
    // NVML learns the record's layout from this field, so it must be set before the call.
    memory.version = nvml::memory_v2_version;
    if (lib_->memory_info(*device, &memory) != nvml::success) return std::nullopt;
    // Bytes to units of 2^30: 8589934592 used bytes add 8.0.
    gb += static_cast<double>(memory.used) / 1073741824.0;
  }
  return gb;
}

// These readings are per GPU and not summed, so an unreachable one is skipped without losing the
// rest. Each reading carries its GPU index because its place in the vector may then differ from
// that in gpu_ids_.
std::optional<std::vector<records::ThrottleReading>> NvmlSampler::throttle() const {
  if (lib_->throttle_reasons == nullptr && lib_->clock_info == nullptr) return std::nullopt;
  std::vector<records::ThrottleReading> readings;
  for (std::uint32_t index : gpu_ids_) {
    auto device = lib_->device(index);
    if (!device) continue;
    records::ThrottleReading reading;
    reading.gpu = index;
    unsigned long long reasons = 0;
    if (lib_->throttle_reasons != nullptr &&
        lib_->throttle_reasons(*device, &reasons) == nvml::success)
      reading.reasons = static_cast<std::uint64_t>(reasons) & records::throttle_reasons_mask;
    unsigned int mhz = 0;
    if (lib_->clock_info != nullptr &&
        lib_->clock_info(*device, nvml::clock_sm, &mhz) == nvml::success)
      reading.sm_clock_mhz = static_cast<double>(mhz);
    readings.push_back(reading);
  }
  if (readings.empty()) return std::nullopt;
  return readings;
}

}  // namespace power
