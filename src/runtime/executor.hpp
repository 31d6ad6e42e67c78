#pragma once
// The executor every connection, timer and request coroutine of the client
// runs on: one io_context per thread, named concretely so that nothing on
// the hot path goes through a type-erased executor.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace runtime {

using Executor = boost::asio::io_context::executor_type;

template <class T = void>
using Task = boost::asio::awaitable<T, Executor>;

// Completion token for operations awaited inside a Task: errors as values.
inline constexpr auto use_task = boost::asio::as_tuple(boost::asio::use_awaitable_t<Executor>{});

}  // namespace runtime
