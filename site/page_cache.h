#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tarvo {

// Rendered report pages by report id, kept in memory up to a budget of bytes; past it the
// least recently used go first. A page is rendered once however many ask for it at the same
// moment: the others wait for that one rendering instead of each parsing the report again.
// Any thread may call every method.
class PageCache {
 public:
  using Page = std::shared_ptr<const std::string>;

  explicit PageCache(size_t budgetBytes) : budget_(budgetBytes) {}

  // The page of `id`, rendered by `render` when it is not kept. A null page from `render`
  // (the report is gone, or could not be read) is handed back and not kept; neither is a page
  // larger than the whole budget. An exception from `render` reaches every caller waiting for
  // it.
  Page get(const std::string& id, const std::function<Page()>& render);

  // Forgets the page of `id`, so that a deleted report is never shown again. A rendering in
  // progress for it is not kept either.
  void erase(const std::string& id);

  // Bytes of the pages kept now.
  size_t bytes() const;

 private:
  struct Entry {
    Page page;
    std::list<std::string>::iterator use;  // its place in uses_
  };
  void insertLocked(const std::string& id, Page page);
  // Ends the rendering `ticket` of `id`; false when it was erased meanwhile.
  bool finishRenderingLocked(const std::string& id, uint64_t ticket);

  const size_t budget_;
  // Everything below is guarded by mu_.
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> pages_;
  std::list<std::string> uses_;  // most recently used first
  size_t bytes_ = 0;
  struct Rendering {
    std::shared_future<Page> page;
    uint64_t ticket;  // tells this rendering from a later one of the same id
  };
  std::unordered_map<std::string, Rendering> rendering_;
  uint64_t nextTicket_ = 0;
};

}  // namespace tarvo
