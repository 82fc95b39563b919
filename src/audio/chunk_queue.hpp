#pragma once
// The playback chunk queue: one producer (the handle's owner), one consumer (the device's data
// callback). Lock-free, so the audio thread never waits on the session and vice versa.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace audio {

using PcmChunk = std::vector<std::int16_t>;

class ChunkQueue {
public:
  static constexpr std::size_t capacity = 24;
  enum class Push { accepted, full, closed };

  Push try_push(PcmChunk chunk) {
    if (consumer_gone_.load(std::memory_order_acquire)) return Push::closed;
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t next = (tail + 1) % slots_.size();
    if (next == head_.load(std::memory_order_acquire)) return Push::full;
    slots_[tail] = std::move(chunk);
    tail_.store(next, std::memory_order_release);
    return Push::accepted;
  }

  std::optional<PcmChunk> try_pop() {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return std::nullopt;
    PcmChunk chunk = std::move(slots_[head]);
    head_.store((head + 1) % slots_.size(), std::memory_order_release);
    return chunk;
  }

  // The consumer side is gone (the stream was released): later pushes are refused.
  void close() { consumer_gone_.store(true, std::memory_order_release); }

private:
  std::array<PcmChunk, capacity + 1> slots_;
  std::atomic<std::size_t> head_{0};
  std::atomic<std::size_t> tail_{0};
  std::atomic<bool> consumer_gone_{false};
};

// Held by the consumer; when the last copy goes, the queue is closed to the producer.
class ChunkQueueConsumer {
public:
  explicit ChunkQueueConsumer(std::shared_ptr<ChunkQueue> queue) : queue_(std::move(queue)) {}
  ChunkQueueConsumer(const ChunkQueueConsumer&) = delete;
  ChunkQueueConsumer& operator=(const ChunkQueueConsumer&) = delete;
  ~ChunkQueueConsumer() { queue_->close(); }
  std::optional<PcmChunk> try_pop() { return queue_->try_pop(); }

private:
  std::shared_ptr<ChunkQueue> queue_;
};

} // namespace audio
