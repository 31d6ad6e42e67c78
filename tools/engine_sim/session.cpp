/*
 * Serves HTTP connections, each as a coroutine that reads a request, routes it by path and answers
 * before reading the next. Completion requests are parsed, checked and perhaps failed on purpose;
 * the rest take a scheduler seat, then reference their prompt's cached blocks, then charge the KV
 * cache, and are answered as a timed event stream or one delayed document. The Engine holds the
 * state shared by all connections: the options, scheduler, caches and counters. Handlers return
 * whether the connection may stay open.
 */
#include "session.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <chrono>
#include <cstdio>
#include <optional>
#include <span>

#include "completion_request.hpp"
#include "event_texts.hpp"
#include "jsonval/json_text.hpp"
#include "latency_model.hpp"
#include "stream_writer.hpp"

namespace engine_sim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

std::int64_t Engine::now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

// Completes with the error code in a tuple instead of throwing, so the caller has to look at `ec`
// after each operation.
constexpr auto use = asio::as_tuple(asio::use_awaitable);
// Events per write when tokens go back to back (block mode).
constexpr std::size_t batch_events = 64;
// A stream that fell this far behind its schedule restarts from now instead
// of bursting to catch up.
constexpr auto max_lag = std::chrono::milliseconds(10);

enum class After { KeepOpen, Close };

using Request = http::request<http::string_body>;

// The content length comes from the body's size, and an empty body gives a valid response with
// length 0.
std::string response_text(unsigned status, std::string_view content_type, std::string_view body,
                          bool keep_alive) {
  std::string out = "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += http::obsolete_reason(static_cast<http::status>(status));
  out += "\r\ncontent-type: ";
  out += content_type;
  out += "\r\ncontent-length: ";
  out += std::to_string(body.size());
  out += keep_alive ? "\r\nconnection: keep-alive\r\n\r\n" : "\r\nconnection: close\r\n\r\n";
  out += body;
  return out;
}

asio::awaitable<After> send(tcp::socket& socket, unsigned status, std::string_view content_type,
                            std::string_view body, bool keep_alive) {
  // Held in the coroutine frame, as the buffer only points at it and must stay alive until the
  // write completes.
  const std::string text = response_text(status, content_type, body, keep_alive);
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(text), use);
  (void)n;
  co_return ec || !keep_alive ? After::Close : After::KeepOpen;
}

asio::awaitable<After> send_json(tcp::socket& socket, unsigned status, std::string_view body,
                                 bool keep_alive) {
  co_return co_await send(socket, status, "application/json", body, keep_alive);
}

std::string html_page(unsigned status) {
  const std::string title = std::to_string(status) + " " +
                            std::string(http::obsolete_reason(static_cast<http::status>(status)));
  return "<html><head><title>" + title + "</title></head><body><h1>" + title +
         "</h1></body></html>\n";
}

// Callers already hold a seat, so one is taken off for themselves: 5 running means 4 others. The
// zero check keeps the unsigned value from wrapping.
unsigned others_running(const Engine& e) {
  const unsigned running = e.scheduler.counts().running;
  return running > 0 ? running - 1 : 0;
}

// Leaves the flight count on every way out of the handler, including a frame destroyed at
// shutdown.
struct FlightGuard {
  explicit FlightGuard(SimStats& s) : stats(s) { stats.enter_flight(); }
  ~FlightGuard() { stats.leave_flight(); }
  FlightGuard(const FlightGuard&) = delete;
  FlightGuard& operator=(const FlightGuard&) = delete;
  SimStats& stats;
};

// Ends the connection in mid-answer, without the closing chunk, so the client sees a truncated
// stream.
void close_now(tcp::socket& socket) {
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// A time already past returns without suspending, so a stream that is behind goes straight on to
// its next write.
asio::awaitable<void> wait_until(asio::steady_timer& timer, Clock::time_point t) {
  if (t <= Clock::now()) co_return;
  timer.expires_at(t);
  co_await timer.async_wait(use);
}

// One request's blocks in the prefix cache, from its admission to its end.
// Made before the request's KV hold, so that the hold is given back first
// and the blocks left idle then get the room it leaves.
class PrefixUse {
 public:
  // `keys_` only views the keys inside the request, which must therefore outlive this object. With
  // the cache off `cached_` stays empty, and the usage then leaves out its cache details.
  PrefixUse(Engine& e, const CompletionRequest& req) : e_(e), keys_(req.blocks.keys()) {
    if (!e_.prefix) return;
    const std::size_t hit_blocks = e_.prefix->acquire(keys_, req.blocks.lookup_limit());
    // 3 leading blocks found count as 48 tokens. The min keeps the hits from exceeding the prompt
    // tokens counted as queried beside them.
    cached_ = std::min(req.prompt_tokens, hit_blocks * prefix_block_tokens);
    e_.prefix->count(req.prompt_tokens, *cached_);
  }
  ~PrefixUse() {
    if (!e_.prefix) return;
    // Has to precede make_room(), which can evict only blocks that nobody references any more.
    e_.prefix->release(keys_);
    make_room();
  }
  PrefixUse(const PrefixUse&) = delete;
  PrefixUse& operator=(const PrefixUse&) = delete;

  // Evicts idle blocks that no longer fit beside the running sequences.
  void make_room() {
    if (e_.prefix) e_.prefix->evict_to(idle_room_blocks(e_.kv.pool(), e_.kv.in_use()));
  }
  // Given only when the cache is on.
  std::optional<std::uint64_t> cached_tokens() const { return cached_; }

 private:
  Engine& e_;
  std::span<const std::uint64_t> keys_;
  std::optional<std::uint64_t> cached_;
};

// The first token is due TTFT after the request was read, or after it was
// admitted when it had to wait for a seat: the simulator's own work on a
// burst of requests is no part of the engine's latency.
Clock::time_point answer_start(const Seat& seat, Clock::time_point arrived) {
  return seat.queued() ? Clock::now() : arrived;
}

// Sends the head, waits for a seat, then loops: wait until the next event is due, decide how many
// events to write together, write them, and book the tokens. A planned drop or stall leaves the
// loop early; only a stream that runs to its end counts as finished.
asio::awaitable<After> stream_answer(tcp::socket& socket, Engine& e, const CompletionRequest& req,
                                     const Identity& who, bool keep_alive,
                                     Clock::time_point arrived) {
  const SimOptions& o = e.opts;
  // Written before a seat is asked for, so a queued client already has its 200 and sees the wait
  // as time to first token.
  const std::string head = std::string(
                               "HTTP/1.1 200 OK\r\n"
                               "content-type: text/event-stream; charset=utf-8\r\n"
                               "cache-control: no-cache\r\n"
                               "transfer-encoding: chunked\r\n"
                               "connection: ") +
                           (keep_alive ? "keep-alive" : "close") + "\r\n\r\n";
  {
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(head), use);
    (void)n;
    if (ec) co_return After::Close;
  }
  // Comes before the seat is taken, so a stream stalled here does not hold up others.
  if (o.stall_before_first_token) {
    co_await wait_for_peer_close(socket);
    co_return After::Close;
  }

  // Destruction runs backwards through these locals: the KV tokens are returned first, then the
  // blocks are released and trimmed to the room left, and the seat goes last, so the next sequence
  // starts after both.
  Seat seat = co_await e.scheduler.acquire();
  PrefixUse prefix(e, req);
  KvCache::Hold kv(e.kv);
  kv.add(req.prompt_tokens);
  // The prompt just charged has shrunk the room for idle blocks, so the surplus is evicted now.
  prefix.make_room();
  const AnswerPlan plan = plan_answer(req, o);
  // Repeated events are prepared only when whole events may share a write; the three options
  // excluded here need them one at a time.
  const bool blocks = !o.malformed_events && !o.split_events && !o.write_per_event;
  const EventTexts ev =
      render_events(req, o, who, plan, blocks ? batch_events : 0, prefix.cached_tokens());
  StreamWriter writer(socket, o, e.next_id.load());
  asio::steady_timer timer(co_await asio::this_coro::executor);

  const std::uint64_t per = o.tokens_per_event;
  // Every event but the last carries `per` tokens: 10 tokens at 4 an event in 3 events leave 10 -
  // 8 = 2 for the last.
  const std::uint64_t last_tokens = plan.tokens - per * (ev.text_events - 1);
  // The largest value stands for no drop, as no token count reaches it.
  const std::uint64_t drop_at = o.drop_after_tokens.value_or(UINT64_MAX);
  std::uint64_t events_sent = 0;
  std::uint64_t tokens_sent = 0;
  Clock::time_point next =
      answer_start(seat, arrived) +
      from_ms(ttft_ms(o, req, others_running(e), prefix.cached_tokens().value_or(0)));

  while (events_sent < ev.text_events) {
    co_await wait_until(timer, next);
    // Read anew each round, so the pace follows the load as other sequences come and go.
    const double gap = itl_ms(o, req, others_running(e));
    // Text events still to come before the final one; at 0 the batch is empty and this round sends
    // the final event alone.
    const std::uint64_t plain_left = ev.text_events - 1 - events_sent;

    std::uint64_t batch = plain_left > 0 ? 1 : 0;
    // Events are joined only when no time should pass between them; with a gap each one gets its
    // own write.
    if (batch > 0 && gap == 0 && ev.block_events > 1 && !o.stall_after_first_token) {
      batch = std::min<std::uint64_t>(plain_left, ev.block_events);
      // Rounds up to the event that reaches the drop point: with 4 tokens sent, a drop at 10 and 4
      // per event, (10 - 4 + 3) / 4 gives 2 events. The subtraction cannot wrap, because a stream
      // at or past the drop point has already returned.
      if (drop_at != UINT64_MAX) batch = std::min(batch, (drop_at - tokens_sent + per - 1) / per);
    }
    const std::uint64_t tokens_after_batch = tokens_sent + batch * per;
    // True when this batch is to be followed by a drop or a stall, in which case the final event
    // must not travel with it.
    const bool stop_here = tokens_after_batch >= drop_at ||
                           (o.stall_after_first_token && events_sent == 0 && batch > 0);
    // The final event goes out when no plain ones remain after this batch: together with them if
    // there is no gap, otherwise alone in the round after, when both `batch` and `plain_left` are
    // 0.
    const bool with_last = batch == plain_left && (batch == 0 || gap == 0) && !stop_here;
    // The drop point falls within the final event's tokens. That event is still sent, but usage
    // and the done marker are withheld and the connection is cut.
    const bool drop_in_tail = with_last && tokens_after_batch + last_tokens >= drop_at;

    std::string_view body_events;
    if (batch == 1) body_events = ev.token;
    // The block is one event text repeated, so cutting it at a multiple of that text's length
    // gives exactly `batch` whole events without building a string.
    if (batch > 1) body_events = std::string_view(ev.block).substr(0, batch * ev.token.size());
    const std::string_view role = events_sent == 0 ? std::string_view(ev.role) : "";
    const std::string_view last = with_last ? std::string_view(ev.last) : "";
    const std::string_view usage = with_last && !drop_in_tail ? std::string_view(ev.usage) : "";
    const std::string_view done = with_last && !drop_in_tail ? std::string_view(ev.done) : "";
    // The order here is the order on the wire. The flag passed along with it is true only for the
    // write that completes the stream.
    const std::array<std::string_view, 5> pieces{role, body_events, last, usage, done};
    const error_code ec = co_await writer.write(pieces, with_last && !drop_in_tail);
    if (ec) co_return After::Close;

    const std::uint64_t before = tokens_sent;
    events_sent += batch + (with_last ? 1 : 0);
    tokens_sent = tokens_after_batch + (with_last ? last_tokens : 0);
    // Booked after the write succeeded, so an event that failed to go out is in neither the
    // counters nor the KV cache.
    e.stats.tokens_sent += tokens_sent - before;
    kv.add(tokens_sent - before);
    if (tokens_sent >= drop_at && (events_sent < ev.text_events || drop_in_tail)) {
      close_now(socket);
      co_return After::Close;
    }
    // The seat and the KV tokens stay taken until the peer closes, so a stalled stream goes on
    // weighing on the others.
    if (o.stall_after_first_token && events_sent < ev.text_events) {
      co_await wait_for_peer_close(socket);
      co_return After::Close;
    }
    // Counts from the planned time, not from now, so the time spent writing does not add up. If
    // the next event was due at 120 ms and it is 125, it goes out at once and the schedule holds;
    // at 135 the lag exceeds 10 ms and the schedule restarts there.
    next += from_ms(gap);
    if (const auto now = Clock::now(); next + max_lag < now) next = now;
  }
  ++e.stats.finished_streams;
  co_return keep_alive ? After::KeepOpen : After::Close;
}

asio::awaitable<After> whole_answer(tcp::socket& socket, Engine& e, const CompletionRequest& req,
                                    const Identity& who, bool keep_alive,
                                    Clock::time_point arrived) {
  Seat seat = co_await e.scheduler.acquire();
  PrefixUse prefix(e, req);
  KvCache::Hold kv(e.kv);
  kv.add(req.prompt_tokens);
  prefix.make_room();
  const AnswerPlan plan = plan_answer(req, e.opts);
  const unsigned others = others_running(e);
  // The first token plus one gap for each further token: 100 ms, then 4 gaps of 10 ms for 5
  // tokens, makes 140 ms. The load is sampled once here, so later arrivals do not slow this
  // answer.
  const double total =
      ttft_ms(e.opts, req, others, prefix.cached_tokens().value_or(0)) +
      itl_ms(e.opts, req, others) * static_cast<double>(plan.tokens > 0 ? plan.tokens - 1 : 0);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  co_await wait_until(timer, answer_start(seat, arrived) + from_ms(total));
  e.stats.tokens_sent += plan.tokens;
  // The output is charged in one step after the wait, so until then the KV cache shows only the
  // prompt.
  kv.add(plan.tokens);
  ++e.stats.finished_streams;
  // Awaited inside the return, so the seat and the tokens are held until the answer is written,
  // and the rendered text lives as long as the write.
  co_return co_await send_json(
      socket, 200, render_full_answer(req, e.opts, who, plan, prefix.cached_tokens()), keep_alive);
}

// `k` counts from 1. A set `fail_first` wins over `fail_every`: with 2, requests 1 and 2 fail and
// no later one. With only `fail_every` at 3, requests 3, 6 and 9 fail; with neither set, all do.
bool inject_failure(const SimOptions& o, std::uint64_t k) {
  if (o.fail_status == 0) return false;
  if (o.fail_first > 0) return k <= o.fail_first;
  if (o.fail_every > 0) return k % o.fail_every == 0;
  return true;
}

std::string_view error_type(unsigned status) {
  switch (status) {
    case 400:
      return "BadRequestError";
    case 404:
      return "NotFoundError";
    default:
      return status < 500 ? "BadRequestError" : "InternalServerError";
  }
}

asio::awaitable<After> handle_completion(tcp::socket& socket, Engine& e, const Request& http_req,
                                         Endpoint endpoint, bool keep_alive,
                                         Clock::time_point arrived) {
  const SimOptions& o = e.opts;
  FlightGuard flight(e.stats);
  // Numbered before any check, so a request refused below also uses up a place in the count that
  // inject_failure() goes by.
  const std::uint64_t k = ++e.stats.completion_requests;
  e.stats.remember_body(http_req.body());

  auto parsed = parse_completion_request(endpoint, http_req.body(), o.prefix_cache);
  if (!parsed) {
    ++e.stats.bad_requests;
    co_return co_await send_json(
        socket, 400, error_body(parsed.error().message, "BadRequestError", 400), keep_alive);
  }
  const CompletionRequest& req = *parsed;
  if (is_probe_sized(req)) ++e.stats.probe_requests;
  if (req.image_parts > 0) ++e.stats.image_requests;
  // Counted ahead of the refusals that follow, so the prompt total includes requests that never
  // ran.
  e.stats.prompt_tokens += req.prompt_tokens;

  if (o.strict_model && req.model && *req.model != o.model) {
    co_return co_await send_json(
        socket, 404,
        error_body("The model `" + *req.model + "` does not exist.", "NotFoundError", 404),
        keep_alive);
  }
  if (o.enforce_max_model_len) {
    const std::uint64_t asked = requested_tokens(req, o);
    // A negative limit becomes 0 before the cast; converted directly it would turn into a huge
    // number and let everything through.
    const auto limit = static_cast<std::uint64_t>(std::max<std::int64_t>(o.max_model_len, 0));
    // A request that fills the context exactly passes: with a limit of 4096, 4000 + 96 is accepted
    // and 4000 + 200 is refused.
    if (req.prompt_tokens + asked > limit) {
      const std::string msg = "This model's maximum context length is " + std::to_string(limit) +
                              " tokens. However, you requested " +
                              std::to_string(req.prompt_tokens + asked) + " tokens (" +
                              std::to_string(req.prompt_tokens) + " in the messages, " +
                              std::to_string(asked) +
                              " in the completion). Please reduce the length of the "
                              "messages or completion.";
      co_return co_await send_json(socket, 400, error_body(msg, "BadRequestError", 400),
                                   keep_alive);
    }
  }
  if (o.refuse_images && req.image_parts > 0) {
    const std::string model = req.model.value_or(o.model);
    co_return co_await send_json(
        socket, 400,
        error_body("The model `" + model + "` does not support image input.", "BadRequestError",
                   400),
        keep_alive);
  }
  // Follows the validation, so an invalid request gets its own error and not the simulated one.
  if (inject_failure(o, k)) {
    ++e.stats.injected_failures;
    if (o.fail_body.empty()) {
      co_return co_await send_json(
          socket, o.fail_status,
          error_body("simulated failure", error_type(o.fail_status), o.fail_status), keep_alive);
    }
    // Judged by the first character alone; the body is sent as given, without being parsed.
    const bool json_like = o.fail_body.starts_with('{') || o.fail_body.starts_with('[');
    co_return co_await send(socket, o.fail_status,
                            json_like ? "application/json" : "text/plain; charset=utf-8",
                            o.fail_body, keep_alive);
  }
  if (o.stall_before_head) {
    co_await wait_for_peer_close(socket);
    co_return After::Close;
  }

  // The atomic increment gives each request its own number, even when several threads arrive here
  // together.
  const std::uint64_t id = e.next_id++;
  Identity who{(endpoint == Endpoint::Chat ? "chatcmpl-sim-" : "cmpl-sim-") + std::to_string(id),
               req.model.value_or(o.model), Engine::now_seconds()};
  if (req.stream) co_return co_await stream_answer(socket, e, req, who, keep_alive, arrived);
  co_return co_await whole_answer(socket, e, req, who, keep_alive, arrived);
}

std::string metrics_text(Engine& e) {
  LoadFigures f;
  f.sched = e.scheduler.counts();
  // Capped at 1 because a sequence adds its tokens before it finds they do not fit, so the sum can
  // briefly pass the pool. Without a pool the share of seats is used: 3 running of 4 gives 0.75.
  f.kv_usage =
      e.kv.pool() > 0
          ? std::min(1.0, static_cast<double>(e.kv.in_use()) / static_cast<double>(e.kv.pool()))
          : static_cast<double>(f.sched.running) / e.opts.capacity;
  f.preemptions = e.kv.preemptions();
  f.generated_tokens = e.stats.tokens_sent.load();
  f.prompt_tokens = e.stats.prompt_tokens.load();
  f.finished = e.stats.finished_streams.load();
  if (e.prefix) f.prefix = e.prefix->counts();
  return e.metrics_page.render(e.opts, f);
}

// A page that never ends: the head and a first piece, then nothing until
// the reader gives up.
asio::awaitable<After> endless_page(tcp::socket& socket) {
  // The chunk size is hexadecimal: 1e is 30, the length of the metric line with its newline.
  // Change the text and the size must change too. No zero-length chunk follows, so the reader
  // keeps waiting.
  const std::string_view start =
      "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\ntransfer-encoding: chunked\r\n\r\n"
      "1e\r\nvllm:num_requests_running 1.0\n\r\n";
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(start), use);
  (void)n;
  if (!ec) co_await wait_for_peer_close(socket);
  co_return After::Close;
}

std::string models_json(const Engine& e) {
  namespace json = boost::json;
  json::object m;
  m["id"] = e.opts.model;
  m["object"] = "model";
  // The engine's start time, so repeated calls return the same value.
  m["created"] = e.start_seconds;
  m["owned_by"] = "vllm";
  m["root"] = e.opts.model;
  m["parent"] = nullptr;
  m["max_model_len"] = e.opts.max_model_len;
  m["permission"] = json::array{};
  json::object o;
  o["object"] = "list";
  o["data"] = json::array{std::move(m)};
  return jsonval::to_compact(o);
}

asio::awaitable<After> route(tcp::socket& socket, Engine& e, const Request& req, bool keep_alive,
                             Clock::time_point arrived) {
  std::string_view path = req.target();
  if (auto q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);
  const http::verb method = req.method();
  const SimOptions& o = e.opts;

  // A named local because the coroutine reaches its captures through the lambda object, which has
  // to live until the await is over.
  auto wrong_method = [&]() -> asio::awaitable<After> {
    co_return co_await send_json(socket, 405, R"({"detail":"Method Not Allowed"})", keep_alive);
  };

  if (path == "/v1/completions" || path == "/v1/chat/completions") {
    if (method != http::verb::post) co_return co_await wrong_method();
    const Endpoint ep = path == "/v1/completions" ? Endpoint::Completions : Endpoint::Chat;
    co_return co_await handle_completion(socket, e, req, ep, keep_alive, arrived);
  }
  if (path == "/metrics") {
    if (method != http::verb::get) co_return co_await wrong_method();
    // Checked before the status, so an endless page is sent as 200 whatever `metrics_status` says;
    // a slow one goes on to the normal answer after its delay.
    if (o.metrics_fault == "endless") co_return co_await endless_page(socket);
    if (o.metrics_fault == "slow") {
      asio::steady_timer late(co_await asio::this_coro::executor);
      co_await wait_until(late, Clock::now() + std::chrono::milliseconds(1500));
    }
    if (o.metrics_status != 200) {
      co_return co_await send(socket, o.metrics_status, "text/html; charset=utf-8",
                              html_page(o.metrics_status), keep_alive);
    }
    co_return co_await send(socket, 200, "text/plain; version=0.0.4; charset=utf-8",
                            metrics_text(e), keep_alive);
  }
  if (path == "/v1/models") {
    if (method != http::verb::get) co_return co_await wrong_method();
    if (o.models_status != 200) {
      co_return co_await send(socket, o.models_status, "text/html; charset=utf-8",
                              html_page(o.models_status), keep_alive);
    }
    co_return co_await send_json(socket, 200, models_json(e), keep_alive);
  }
  if (path == "/health") {
    if (method != http::verb::get) co_return co_await wrong_method();
    co_return co_await send(socket, 200, "text/plain", "", keep_alive);
  }
  if (path == "/sim/stats") {
    if (method != http::verb::get) co_return co_await wrong_method();
    co_return co_await send_json(socket, 200, e.stats.to_json(e.scheduler.counts()), keep_alive);
  }
  if (path == "/sim/reset") {
    if (method != http::verb::post) co_return co_await wrong_method();
    e.stats.reset(e.scheduler);
    co_return co_await send_json(socket, 200, "{}", keep_alive);
  }
  if (path == "/sim/last-request") {
    if (method != http::verb::get) co_return co_await wrong_method();
    co_return co_await send_json(socket, 200, e.stats.last_body(), keep_alive);
  }
  co_return co_await send_json(socket, 404, R"({"detail":"Not Found"})", keep_alive);
}

// Errors that mean the peer has left or the socket was closed, where an error response would have
// no reader.
bool is_disconnect(const error_code& ec) {
  return ec == http::error::end_of_stream || ec == http::error::partial_message ||
         ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == asio::error::operation_aborted;
}

}  // namespace

asio::awaitable<void> serve_connection(tcp::socket socket, Engine& engine) {
  ++engine.stats.connections;
  error_code ignored;
  // Turns off Nagle's algorithm, which could hold back small token events and distort the
  // simulated gaps.
  socket.set_option(tcp::no_delay(true), ignored);
  // Outlives the single request because a read may take in the start of the next one; those bytes
  // must be there for the following parser.
  beast::flat_buffer buffer;
  for (;;) {
    // Made anew each time, as a Beast parser handles just one message.
    http::request_parser<http::string_body> parser;
    // 256 MiB, in place of Beast's much smaller default; a larger body gets a 413.
    parser.body_limit(std::uint64_t{256} << 20);
    auto [ec, n] = co_await http::async_read(socket, buffer, parser, use);
    (void)n;
    // Taken once the whole body is in, so the client's upload time is not charged to the latency.
    const Clock::time_point arrived = Clock::now();
    if (ec) {
      if (!is_disconnect(ec)) {
        const unsigned status = ec == http::error::body_limit ? 413 : 400;
        co_await send_json(
            socket, status,
            error_body("malformed HTTP request: " + ec.message(), "BadRequestError", status),
            false);
      }
      // After a parse error the start of the next request cannot be found, so the connection ends
      // here.
      break;
    }
    const Request& req = parser.get();
    // Reads of the engine's page come beside the load; the tests count the load.
    if (req.target().starts_with("/metrics"))
      ++engine.stats.metrics_reads;
    else
      ++engine.stats.requests;
    const bool keep_alive = req.keep_alive() && !engine.opts.close_after_response;
    if (co_await route(socket, engine, req, keep_alive, arrived) == After::Close) break;
  }
  // A dropped stream may have closed the socket already; the errors that gives are ignored.
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

}  // namespace engine_sim
