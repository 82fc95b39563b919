// Samples for check_coroutine_shapes.py: each line marked "expect:" and a kind must be reported
// with that kind, and no other line. Never compiled.

Awaitable<void> braced_temporaries(Sender<Command> commands, Reply reply) {
  co_await commands.async_send(Stop{std::move(reply)}); // expect: braced
  co_await commands.async_send(std::vector<int>{1, 2}); // expect: braced
  auto answer = co_await client.send("x", {.timeout = 1s}); // expect: braced
  co_await take(Outer{1, Inner{2}}); // expect: braced expect: braced
  Command stop = Stop{std::move(reply)};
  co_await commands.async_send(std::move(stop));
  co_await take(make_aggregate());
  co_await take(WithConstructor(1));
  if (auto sent = co_await send(Stop{reply}); !sent) co_return; // expect: braced
  co_return Answer{1};
}

Awaitable<void> lambdas(Entry entry, std::shared_ptr<State> state) {
  auto key = co_await run_blocking([entry] { return entry.read(); }); // expect: lambda
  co_await run_blocking([=] { return state->read(); }); // expect: lambda
  co_await run_blocking([moved = std::move(entry)] { return moved.read(); }); // expect: lambda
  co_await run_blocking([&entry] { return entry.read(); });
  co_await run_blocking([&] { return entry.read(); });
  co_await run_blocking([this] { return read(); });
  co_await run_blocking([] { return 1; });
  auto read = [entry] { return entry.read(); };
  co_await run_blocking(std::move(read));
  const auto& [a, b] = co_await pair_of();
  int values[3] = {};
  co_await use(values[1]);
}

Awaitable<void> nested_bodies(Executor executor, std::shared_ptr<State> state) {
  // The spawned body is a statement list of its own: the outer statement has no co_await.
  spawn(executor, [state]() -> Awaitable<void> {
    co_await state->run();
    co_await state->send(Stop{}); // expect: braced
  }());
  std::function<Awaitable<void>()> later = [state]() -> Awaitable<void> { co_await state->run(); };
  co_await later();
}

Awaitable<void> loops(Receiver<Item> rx, Doorbell& bell) {
  while (auto item = co_await rx.async_receive()) // expect: loop
    use(*item);
  while (co_await rx.async_receive()) { // expect: loop
  }
  for (auto item = co_await rx.async_receive(); item; item = co_await rx.async_receive()) // expect: loop expect: loop
    use(*item);
  do {
    co_await bell.wait();
  } while (co_await more()); // expect: loop
  for (;;) {
    auto item = co_await rx.async_receive();
    if (!item) break;
  }
  while (!done) co_await bell.wait();
}

struct Holder {
  Awaitable<void> run() {
    co_await step(); // a comment with Stop{x} and [copy] { }
    co_await step(R"(raw "text" with Stop{x} and while (co_await x))");
    co_await step('{');
  }
  int member{1};
};

namespace outer::inner {
enum class Kind { a, b };
Awaitable<int> trailing() -> Awaitable<int> {
  co_return co_await value();
}
} // namespace outer::inner

Awaitable<void> on_purpose() {
  co_await take(Aggregate{Counted{}, 1}); // coroutine-shape: on purpose
}
