#include "site/page_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tarvo {
namespace {

PageCache::Page page(size_t bytes) { return std::make_shared<const std::string>(bytes, 'x'); }

TEST(PageCache, KeepsPagesWithinItsBudgetLeastRecentlyUsedOut) {
  PageCache cache(300);
  int renders = 0;
  auto get = [&](const std::string& id, size_t bytes = 100) {
    return cache.get(id, [&] {
      ++renders;
      return page(bytes);
    });
  };
  get("a");
  get("b");
  get("c");
  EXPECT_EQ(renders, 3);
  get("a");  // kept, and now the most recently used
  EXPECT_EQ(renders, 3);
  get("d");  // pushes out "b", the least recently used
  EXPECT_EQ(cache.bytes(), 300u);
  get("a");
  get("c");
  EXPECT_EQ(renders, 4);
  get("b");
  EXPECT_EQ(renders, 5);

  // A page larger than the whole budget is handed out but not kept, and pushes nothing out.
  EXPECT_EQ(get("huge", 301)->size(), 301u);
  EXPECT_EQ(cache.bytes(), 300u);
  // Neither is a missing page.
  EXPECT_EQ(cache.get("gone", [] { return PageCache::Page(); }), nullptr);
  EXPECT_EQ(cache.get("gone", [] { return page(1); })->size(), 1u);
}

TEST(PageCache, ErasedPagesAreRenderedAgain) {
  PageCache cache(1000);
  int renders = 0;
  auto render = [&] {
    ++renders;
    return page(10);
  };
  cache.get("a", render);
  cache.erase("a");
  EXPECT_EQ(cache.bytes(), 0u);
  cache.get("a", render);
  EXPECT_EQ(renders, 2);

  // Erased while it was being rendered: that page is handed out but not kept.
  cache.erase("a");
  cache.get("b", [&] {
    cache.erase("b");
    return page(10);
  });
  EXPECT_EQ(cache.bytes(), 0u);
}

TEST(PageCache, ManyAskingAtOnceShareOneRendering) {
  PageCache cache(1 << 20);
  std::atomic<int> renders = 0;
  std::atomic<bool> go = false;
  std::vector<std::thread> readers;
  std::vector<PageCache::Page> got(16);
  for (size_t i = 0; i < got.size(); ++i)
    readers.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      got[i] = cache.get("a", [&] {
        ++renders;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return page(1000);
      });
    });
  go = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(renders, 1);
  for (const auto& p : got) EXPECT_EQ(p, got[0]);
}

}  // namespace
}  // namespace tarvo
