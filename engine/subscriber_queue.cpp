/*
 * Passes snapshots from the scan side to one reader through a bounded queue under a mutex, with a
 * waker that tells the reader to come and take them.
 */
#include "engine/subscriber_queue.h"

namespace tarvo {

void SubscriberQueue::offer(Snapshot snapshot) {
  std::function<void()> waker;
  {
    std::lock_guard lock(mu_);
    if (items_.size() >= kCapacity) items_.pop_front();
    items_.push_back(std::move(snapshot));
    // Copied under the lock and called after it is released, so a waker that touches this queue
    // does not deadlock on mu_.
    waker = waker_;
  }
  if (waker) waker();
}

std::optional<Snapshot> SubscriberQueue::take() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  Snapshot s = std::move(items_.front());
  items_.pop_front();
  return s;
}

std::optional<Snapshot> SubscriberQueue::takeNewest() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  Snapshot s = std::move(items_.back());
  items_.clear();
  return s;
}

size_t SubscriberQueue::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

void SubscriberQueue::setWaker(std::function<void()> waker) {
  std::lock_guard lock(mu_);
  waker_ = std::move(waker);
}

}  // namespace tarvo
