/*
 * Serves a page from memory, joins a rendering already under way, or registers a new one and runs
 * it with mu_ released, so a slow report does not hold up other ids. The ticket taken at
 * registration decides afterwards whether the result may still be kept. pages_, uses_ and bytes_
 * change together under mu_.
 */
#include "site/page_cache.h"

namespace tarvo {

PageCache::Page PageCache::get(const std::string& id, const std::function<Page()>& render) {
  std::promise<Page> promise;
  uint64_t ticket = 0;
  {
    std::unique_lock lock(mu_);
    if (auto it = pages_.find(id); it != pages_.end()) {
      uses_.splice(uses_.begin(), uses_, it->second.use);
      return it->second.page;
    }
    if (auto it = rendering_.find(id); it != rendering_.end()) {
      std::shared_future<Page> pending = it->second.page;
      // The renderer needs mu_ to finish, so waiting with it held would deadlock.
      lock.unlock();
      return pending.get();
    }
    ticket = nextTicket_++;
    rendering_.emplace(id, Rendering{promise.get_future().share(), ticket});
  }

  Page page;
  try {
    page = render();
  } catch (...) {
    std::lock_guard lock(mu_);
    finishRenderingLocked(id, ticket);
    promise.set_exception(std::current_exception());
    throw;
  }
  std::lock_guard lock(mu_);
  // Erased while rendering: the report is gone, so the page is not kept.
  if (finishRenderingLocked(id, ticket) && page) insertLocked(id, page);
  promise.set_value(page);
  return page;
}

bool PageCache::finishRenderingLocked(const std::string& id, uint64_t ticket) {
  auto it = rendering_.find(id);
  // After an erase a later get may have registered the same id again; the ticket keeps the older
  // rendering from ending that one.
  if (it == rendering_.end() || it->second.ticket != ticket) return false;
  rendering_.erase(it);
  return true;
}

void PageCache::insertLocked(const std::string& id, Page page) {
  if (page->size() > budget_) return;
  // With a budget of 300 and three pages of 100 kept, a fourth of 100 pushes out one: 400 is over,
  // then 300 fits.
  while (bytes_ + page->size() > budget_ && !uses_.empty()) {
    auto oldest = pages_.find(uses_.back());
    bytes_ -= oldest->second.page->size();
    pages_.erase(oldest);
    uses_.pop_back();
  }
  uses_.push_front(id);
  bytes_ += page->size();
  pages_.emplace(id, Entry{std::move(page), uses_.begin()});
}

void PageCache::erase(const std::string& id) {
  std::lock_guard lock(mu_);
  rendering_.erase(id);
  if (auto it = pages_.find(id); it != pages_.end()) {
    bytes_ -= it->second.page->size();
    uses_.erase(it->second.use);
    pages_.erase(it);
  }
}

size_t PageCache::bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

}  // namespace tarvo
