#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tarvo {

// A serialised State, shared by every queue that holds it.
using Snapshot = std::shared_ptr<const std::string>;

// One event stream's mailbox: up to 8 snapshots, newest last. Offering never waits; a full
// queue loses its oldest snapshot, so a stalled reader can never hold up a scan.
class SubscriberQueue {
 public:
  static constexpr size_t kCapacity = 8;

  // Adds a snapshot, dropping the oldest one when the queue is full, then calls the waker.
  void offer(Snapshot snapshot);
  // Takes the oldest snapshot, or none when the queue is empty. Never waits.
  std::optional<Snapshot> take();
  // Takes the newest snapshot and drops the older ones, or none when the queue is empty. Every
  // snapshot is the whole State, so a reader that fell behind loses nothing by skipping to the
  // newest; it only saves writing states that are already out of date. Never waits.
  std::optional<Snapshot> takeNewest();
  size_t size() const;

  // Called after every offer, on the offering thread and with the App lock held: it must
  // only schedule work, never block or call back into App.
  void setWaker(std::function<void()> waker);

 private:
  mutable std::mutex mu_;
  std::deque<Snapshot> items_;
  std::function<void()> waker_;
};

}  // namespace tarvo
