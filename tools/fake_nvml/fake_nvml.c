/* A stand-in for NVML, so the sampler can be exercised on machines without
 * an NVIDIA driver. Every reading comes from environment variables, read at
 * each call so a test can change them between samples:
 *
 *   FAKE_NVML_INIT_FAIL     non-empty and not "0": nvmlInit_v2 fails
 *   FAKE_NVML_DEVICE_COUNT  devices present (default 8); higher indices fail
 *   FAKE_NVML_POWER_MW      per-device milliwatts, comma separated (200000)
 *   FAKE_NVML_USED_BYTES    per-device used memory bytes (42949672960)
 *   FAKE_NVML_THROTTLE      per-device throttle reason masks, 0x.. allowed (0)
 *   FAKE_NVML_SM_CLOCK_MHZ  per-device SM clock (1410)
 *   FAKE_NVML_FAIL          calls that fail: "power", "memory", "throttle",
 *                           "clock" or "handle", alone for every device or as
 *                           "name:index" for one, comma separated
 *
 * A list shorter than the device index falls back to its last entry. Calls
 * made while not initialised fail, as NVML's do. */
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

enum {
  NVML_SUCCESS = 0,
  NVML_ERROR_UNINITIALIZED = 1,
  NVML_ERROR_INVALID_ARGUMENT = 2,
  NVML_ERROR_NOT_SUPPORTED = 3,
  NVML_ERROR_DRIVER_NOT_LOADED = 9,
  NVML_ERROR_UNKNOWN = 999,
  NVML_ERROR_ARGUMENT_VERSION_MISMATCH = 25
};

typedef struct fake_device* nvml_device;

typedef struct {
  unsigned int version;
  unsigned long long total;
  unsigned long long reserved;
  unsigned long long free;
  unsigned long long used;
} nvml_memory_v2;

static atomic_int live_inits;

/* Test hook: how many initialisations are not yet shut down. */
int fake_nvml_live_inits(void) { return atomic_load(&live_inits); }

static unsigned long long list_value(const char* var, unsigned index, unsigned long long fallback) {
  const char* text = getenv(var);
  if (text == NULL || *text == '\0') return fallback;
  unsigned long long value = fallback;
  const char* p = text;
  for (unsigned i = 0;; ++i) {
    char* end = NULL;
    value = strtoull(p, &end, 0);
    if (i == index) return value;
    p = strchr(p, ',');
    if (p == NULL) return value;
    ++p;
  }
}

static int call_fails(const char* call, unsigned index) {
  const char* text = getenv("FAKE_NVML_FAIL");
  if (text == NULL) return 0;
  size_t len = strlen(call);
  const char* p = text;
  while (*p != '\0') {
    const char* end = strchr(p, ',');
    size_t token = end ? (size_t)(end - p) : strlen(p);
    if (token >= len && strncmp(p, call, len) == 0) {
      if (token == len) return 1;
      if (p[len] == ':' && strtoul(p + len + 1, NULL, 10) == index) return 1;
    }
    if (end == NULL) break;
    p = end + 1;
  }
  return 0;
}

static int device_index(nvml_device device, unsigned* index) {
  if (atomic_load(&live_inits) == 0) return NVML_ERROR_UNINITIALIZED;
  if (device == NULL) return NVML_ERROR_INVALID_ARGUMENT;
  *index = (unsigned)((uintptr_t)device - 1);
  return NVML_SUCCESS;
}

int nvmlInit_v2(void) {
  const char* fail = getenv("FAKE_NVML_INIT_FAIL");
  if (fail != NULL && *fail != '\0' && strcmp(fail, "0") != 0) return NVML_ERROR_DRIVER_NOT_LOADED;
  atomic_fetch_add(&live_inits, 1);
  return NVML_SUCCESS;
}

int nvmlShutdown(void) {
  int live = atomic_load(&live_inits);
  while (live > 0 && !atomic_compare_exchange_weak(&live_inits, &live, live - 1)) {
  }
  return live > 0 ? NVML_SUCCESS : NVML_ERROR_UNINITIALIZED;
}

int nvmlDeviceGetHandleByIndex_v2(unsigned int index, nvml_device* device) {
  if (atomic_load(&live_inits) == 0) return NVML_ERROR_UNINITIALIZED;
  if (device == NULL) return NVML_ERROR_INVALID_ARGUMENT;
  if (index >= list_value("FAKE_NVML_DEVICE_COUNT", 0, 8)) return NVML_ERROR_INVALID_ARGUMENT;
  if (call_fails("handle", index)) return NVML_ERROR_UNKNOWN;
  *device = (nvml_device)(uintptr_t)(index + 1);
  return NVML_SUCCESS;
}

int nvmlDeviceGetPowerUsage(nvml_device device, unsigned int* milliwatts) {
  unsigned index = 0;
  int rc = device_index(device, &index);
  if (rc != NVML_SUCCESS) return rc;
  if (call_fails("power", index)) return NVML_ERROR_NOT_SUPPORTED;
  *milliwatts = (unsigned int)list_value("FAKE_NVML_POWER_MW", index, 200000);
  return NVML_SUCCESS;
}

int nvmlDeviceGetMemoryInfo_v2(nvml_device device, nvml_memory_v2* memory) {
  unsigned index = 0;
  int rc = device_index(device, &index);
  if (rc != NVML_SUCCESS) return rc;
  if (memory->version != (sizeof(nvml_memory_v2) | (2u << 24)))
    return NVML_ERROR_ARGUMENT_VERSION_MISMATCH;
  if (call_fails("memory", index)) return NVML_ERROR_NOT_SUPPORTED;
  memory->used = list_value("FAKE_NVML_USED_BYTES", index, 42949672960ULL);
  memory->total = 85899345920ULL;
  memory->reserved = 0;
  memory->free = memory->total > memory->used ? memory->total - memory->used : 0;
  return NVML_SUCCESS;
}

int nvmlDeviceGetCurrentClocksThrottleReasons(nvml_device device, unsigned long long* reasons) {
  unsigned index = 0;
  int rc = device_index(device, &index);
  if (rc != NVML_SUCCESS) return rc;
  if (call_fails("throttle", index)) return NVML_ERROR_NOT_SUPPORTED;
  *reasons = list_value("FAKE_NVML_THROTTLE", index, 0);
  return NVML_SUCCESS;
}

#ifndef FAKE_NVML_WITHOUT_CLOCK_INFO
/* Only the SM clock (type 1) is modelled; other clock types fail so a caller
 * asking for the wrong one reads nothing. */
int nvmlDeviceGetClockInfo(nvml_device device, int clock_type, unsigned int* mhz) {
  unsigned index = 0;
  int rc = device_index(device, &index);
  if (rc != NVML_SUCCESS) return rc;
  if (clock_type != 1) return NVML_ERROR_INVALID_ARGUMENT;
  if (call_fails("clock", index)) return NVML_ERROR_NOT_SUPPORTED;
  *mhz = (unsigned int)list_value("FAKE_NVML_SM_CLOCK_MHZ", index, 1410);
  return NVML_SUCCESS;
}
#endif
