// The shape of the g++ 12 fault that runtime.hpp codes around: which temporaries inside a
// statement with `co_await` are destroyed once more than they are made. The safe rows must hold
// on every compiler; the affected rows fail the day a compiler mends the fault, which is the
// signal to lift the named-local rule.
#include "common/runtime.hpp"

#include "test_support/runtime.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace common {
namespace {

int live = 0; // made minus destroyed

struct Counted {
  Counted() { ++live; }
  Counted(const Counted&) { ++live; }
  Counted(Counted&&) noexcept { ++live; }
  ~Counted() { --live; }
};

struct Aggregate {
  Counted counted;
  int value = 0;
};

struct WithConstructor {
  Counted counted;
  explicit WithConstructor(int) {}
};

Awaitable<int> take_aggregate(Aggregate a) { co_return a.value; }
Awaitable<int> take_constructed(WithConstructor) { co_return 1; }
template <class F> Awaitable<int> take_callable(F f) { co_return f(); }
Awaitable<int> take_function(std::function<int()> f) { co_return f(); }
Aggregate make_aggregate() { return Aggregate{Counted{}, 1}; }

struct Row {
  const char* what;
  Awaitable<void> (*shape)();
  bool affected_by_gcc12;
};

const Row kRows[] = {
    {"braced aggregate temporary",
     []() -> Awaitable<void> {
       co_await take_aggregate(Aggregate{Counted{}, 1}); // coroutine-shape: on purpose
     },
     true},
    {"lambda capturing by value",
     []() -> Awaitable<void> {
       Counted counted;
       co_await take_callable([counted] { return 1; }); // coroutine-shape: on purpose
     },
     true},
    {"lambda capturing by value, into std::function",
     []() -> Awaitable<void> {
       Counted counted;
       co_await take_function([counted] { return 1; }); // coroutine-shape: on purpose
     },
     true},
    {"named aggregate moved in",
     []() -> Awaitable<void> {
       Aggregate named{Counted{}, 1};
       co_await take_aggregate(std::move(named));
     },
     false},
    {"aggregate returned by a function", []() -> Awaitable<void> { co_await take_aggregate(make_aggregate()); }, false},
    {"constructor-made temporary", []() -> Awaitable<void> { co_await take_constructed(WithConstructor(1)); }, false},
    {"lambda capturing by reference",
     []() -> Awaitable<void> {
       Counted counted;
       co_await take_callable([&counted] { (void)counted; return 1; });
     },
     false},
    {"named lambda moved in",
     []() -> Awaitable<void> {
       Counted counted;
       auto named = [counted] { return 1; };
       co_await take_callable(std::move(named));
     },
     false},
};

TEST(CoroutineTemporaries, TheShapeOfTheCompilerFault) {
  Runtime runtime(1);
  for (const auto& row : kRows) {
    live = 0;
    test_support::run(runtime.executor(), row.shape());
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
    const int expected = row.affected_by_gcc12 ? -1 : 0;
#else
    const int expected = 0;
#endif
    EXPECT_EQ(live, expected) << row.what
                              << (row.affected_by_gcc12 && live == 0
                                      ? ": the fault is gone; lift the rule in runtime.hpp"
                                      : "");
  }
}

} // namespace
} // namespace common
