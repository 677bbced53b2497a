#pragma once

// The Asio pieces asynchronous code of the core is written with. Include this rather than
// <boost/asio.hpp>: it keeps translation units to what coroutines need.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tq {
namespace asio = boost::asio;

template <class T>
using Task = asio::awaitable<T>;
}  // namespace tq
