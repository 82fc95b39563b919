#pragma once
// Runs an awaitable to completion on a runtime and hands back its result, for tests.
#include "common/runtime.hpp"
#include "secret_store/secret_store.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace secret_store::testing_support {

template <class T>
T run_sync(common::Runtime& runtime, common::Awaitable<T> task) {
  return boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future).get();
}

// The failure text of a result, or "<success>": never reads the error of a success.
template <class T>
std::string failure(const std::expected<T, std::string>& result) {
  return result ? std::string("<success>") : result.error();
}

// Expected results of the reads, to compare with.
template <class T>
Result<std::optional<T>> present(T value) {
  return std::optional<T>(std::move(value));
}
template <class T>
Result<std::optional<T>> absent() {
  return std::optional<T>();
}

} // namespace secret_store::testing_support
