/*
 * Steps through the framing bytes of a chunked body, one per call, and names the errors this can
 * raise. decode() hands over body data itself and calls step_framing for everything between, so
 * both share state_ and remaining_: the size parsed here is what decode() counts down before the
 * closing CRLF is expected. A failure leaves state_ where it was and the offending byte
 * unconsumed.
 */
#include "http/body_decoder.hpp"

#include <string>

namespace http {

namespace {

class BodyErrorCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "http body"; }
  std::string message(int ev) const override {
    switch (static_cast<BodyError>(ev)) {
      case BodyError::bad_chunk_size:
        return "bad chunk size";
      case BodyError::chunk_line_too_long:
        return "chunk size line too long";
      case BodyError::bad_chunk_end:
        return "chunk data not ended by CRLF";
      case BodyError::trailer_too_long:
        return "chunked trailer too long";
    }
    return "body framing error";
  }
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Sizes past this are not honest event streams; refusing them also keeps the
// arithmetic far from overflow.
constexpr std::uint64_t max_chunk_size = std::uint64_t{1} << 48;

}  // namespace

const boost::system::error_category& body_error_category() {
  static const BodyErrorCategory category;
  return category;
}

boost::system::error_code make_error_code(BodyError e) {
  return {static_cast<int>(e), body_error_category()};
}

void BodyDecoder::start(BodyFraming framing, std::uint64_t length) {
  switch (framing) {
    case BodyFraming::none:
      // A length of zero starts in the done state, so decode() consumes nothing.
      start_length(0);
      break;
    case BodyFraming::chunked:
      start_chunked();
      break;
    case BodyFraming::length:
      start_length(length);
      break;
    case BodyFraming::until_close:
      start_until_close();
      break;
  }
}

bool BodyDecoder::step_framing(char c, boost::system::error_code& ec) {
  auto fail = [&](BodyError e) {
    ec = make_error_code(e);
    return false;
  };
  switch (state_) {
    case State::size: {
      if (++line_bytes_ > max_chunk_line) return fail(BodyError::chunk_line_too_long);
      int v = hex_value(c);
      if (v >= 0) {
        // "1a" gives 1, then 1 * 16 + 10 = 26. The limit is tested after each digit, so the
        // product starts from at most 2^48 and cannot wrap.
        remaining_ = remaining_ * 16 + static_cast<unsigned>(v);
        if (remaining_ > max_chunk_size) return fail(BodyError::bad_chunk_size);
        digits_ = true;
        return true;
      }
      // A size line needs at least one digit before its CR or extension; otherwise an empty line
      // would read as size 0 and end the body.
      if (!digits_) return fail(BodyError::bad_chunk_size);
      if (c == '\r') {
        state_ = State::size_lf;
        return true;
      }
      if (c == ';' || c == ' ' || c == '\t') {
        state_ = State::extension;
        return true;
      }
      return fail(BodyError::bad_chunk_size);
    }
    case State::extension:
      if (++line_bytes_ > max_chunk_line) return fail(BodyError::chunk_line_too_long);
      if (c == '\r') state_ = State::size_lf;
      return true;
    case State::size_lf:
      if (c != '\n') return fail(BodyError::bad_chunk_size);
      // Reset for the next size line. remaining_ is kept, as it now counts the chunk's data;
      // decode() brings it to 0 before the next size is parsed.
      line_bytes_ = 0;
      digits_ = false;
      state_ = remaining_ == 0 ? State::trailer_bol : State::data;
      return true;
    case State::data_cr:
      if (c != '\r') return fail(BodyError::bad_chunk_end);
      state_ = State::data_lf;
      return true;
    case State::data_lf:
      if (c != '\n') return fail(BodyError::bad_chunk_end);
      state_ = State::size;
      return true;
    case State::trailer_bol:
    case State::trailer:
    case State::trailer_lf:
    case State::last_lf:
      // Counts every byte after the last chunk's size line, line ends included, and is not reset
      // between trailer lines, so many short lines meet the bound too.
      if (++trailer_bytes_ > max_trailer) return fail(BodyError::trailer_too_long);
      if (state_ == State::trailer_bol) {
        // With no trailer fields, "0\r\n\r\n" goes size, size_lf, trailer_bol, last_lf, done.
        state_ = c == '\r' ? State::last_lf : State::trailer;
      } else if (state_ == State::trailer) {
        if (c == '\r') state_ = State::trailer_lf;
      } else if (state_ == State::trailer_lf) {
        if (c != '\n') return fail(BodyError::bad_chunk_end);
        state_ = State::trailer_bol;
      } else {
        if (c != '\n') return fail(BodyError::bad_chunk_end);
        state_ = State::done;
      }
      return true;
    // decode() handles the data states itself and stops at done, so it never passes a byte here in
    // these.
    case State::data:
    case State::length:
    case State::until_close:
    case State::done:
      break;
  }
  return true;
}

}  // namespace http
