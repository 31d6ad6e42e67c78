/*
 * Draws a colour gradient from a seed and encodes it as a PNG in memory through libpng's
 * callbacks. synthetic_gradient_png checks the size, then writes the header and the rows in two
 * steps. Each step arms its own setjmp, so a libpng error comes back as false with its text left
 * in the shared Encoder. The vectors and handles live in the caller, outside the frames a longjmp
 * discards, and so are destroyed normally.
 */
#include "corpus/images.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>
#include <string>

#include "suite/v2/rng.hpp"
#include "suite/v2/suite.hpp"

namespace corpus {
namespace {

using error::BenchError;

// Shared with the libpng callbacks. libpng reports errors by longjmp, so the
// functions that call into it hold only trivially destructible locals.
struct Encoder {
  // Not owned: points at the vector that synthetic_gradient_png returns.
  std::vector<std::uint8_t>* out;
  char message[256];
};

[[noreturn]] void on_error(png_structp png, png_const_charp msg) {
  auto* enc = static_cast<Encoder*>(png_get_error_ptr(png));
  std::strncpy(enc->message, msg != nullptr ? msg : "unknown error", sizeof enc->message - 1);
  // strncpy adds no terminator when the message fills all 255 bytes it may write.
  enc->message[sizeof enc->message - 1] = '\0';
  // Jump straight to the active setjmp: returning would let libpng's default
  // handler print the message on stderr, which carries only "[bench] " lines.
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Keeps the exception in here: it must not unwind through libpng's C frames, and on_write calls
// png_error only once the catch block has been left.
bool append(std::vector<std::uint8_t>& out, const png_bytep data, std::size_t size) noexcept {
  try {
    out.insert(out.end(), data, data + size);
    return true;
  } catch (...) {
    return false;
  }
}

void on_write(png_structp png, png_bytep data, std::size_t size) {
  auto* enc = static_cast<Encoder*>(png_get_io_ptr(png));
  if (!append(*enc->out, data, size)) png_error(png, "out of memory");
}

// Needed although a vector has nothing to flush: given null, libpng falls back to its default,
// which expects a FILE pointer.
void on_flush(png_structp) {}

bool write_header(png_structp png, png_infop info, std::uint32_t width, std::uint32_t height) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  return true;
}

bool write_rows(png_structp png, png_infop info, png_bytep row, std::uint32_t width,
                std::uint32_t height, std::uint32_t seed) {
  // Armed again because the jump point set in write_header ended when that function returned.
  if (setjmp(png_jmpbuf(png))) return false;
  const std::uint32_t s0 = seed & 0xFF;
  const std::uint32_t s2 = (seed >> 16) & 0xFF;
  const std::uint32_t s3 = seed >> 24;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // The casts keep the low byte, so each channel wraps at 256. Seed 0x04030201 gives s0 = 1,
      // s2 = 3 and s3 = 4, and pixel (2, 1) becomes (3, 5, 6).
      row[3 * std::size_t{x}] = static_cast<png_byte>(s0 + x);
      row[3 * std::size_t{x} + 1] = static_cast<png_byte>(s3 + y);
      row[3 * std::size_t{x} + 2] = static_cast<png_byte>(s2 + x + y);
    }
    png_write_row(png, row);
  }
  png_write_end(png, info);
  return true;
}

struct PngHandles {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Also runs when creating one of the structs failed, hence the case without info.
  ~PngHandles() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

}  // namespace

std::uint32_t image_seed(std::uint32_t index) {
  return suite::v2::rng::mix_index(index, suite::v2::suite_seed);
}

error::Result<std::vector<std::uint8_t>> synthetic_gradient_png(std::uint32_t width,
                                                                std::uint32_t height,
                                                                std::uint32_t seed) {
  std::size_t raw_size = 0;
  // Refuses sizes whose raw pixels, width * height * 3 bytes, do not fit std::size_t. A zero width
  // or height passes here and is refused by libpng when the header is written.
  if (__builtin_mul_overflow(std::size_t{width}, std::size_t{height}, &raw_size) ||
      __builtin_mul_overflow(raw_size, std::size_t{3}, &raw_size))
    return std::unexpected(BenchError::corpus("vision image dimensions overflow"));

  std::vector<std::uint8_t> out;
  Encoder enc{&out, {}};
  PngHandles h;
  h.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &enc, on_error, on_warning);
  if (h.png != nullptr) h.info = png_create_info_struct(h.png);
  if (h.png == nullptr || h.info == nullptr)
    return std::unexpected(BenchError::corpus("encode vision PNG header: out of memory"));
  png_set_write_fn(h.png, &enc, on_write, on_flush);

  if (!write_header(h.png, h.info, width, height))
    return std::unexpected(
        BenchError::corpus(std::string("encode vision PNG header: ") + enc.message));
  // The header accepted the dimensions, so one row is a sane allocation.
  std::vector<png_byte> row(std::size_t{width} * 3);
  if (!write_rows(h.png, h.info, row.data(), width, height, seed))
    return std::unexpected(
        BenchError::corpus(std::string("encode vision PNG data: ") + enc.message));
  return out;
}

}  // namespace corpus
