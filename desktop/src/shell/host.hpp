#pragma once
// The shell's side of the command layer: what handlers get from the shell (the hash cache, the
// command threads, the page's progress channels) and the road of each page call to the
// dispatcher and of its answer back to the page.
//
// One host lives for the whole run: tasks keep a reference to it until they end, and the process
// ends without waiting for them.
#include <functional>
#include <memory>

#include "page_link.hpp"
#include "request.hpp"

namespace tessary::desktop::shell {

class DesktopHost final : public ShellContext {
 public:
  DesktopHost(std::shared_ptr<PageLink> link, hashcache::SharedHashCache& cache, CommandPool& pool);

  hashcache::SharedHashCache& hash_cache() override { return cache_; }
  CommandPool& pool() override { return pool_; }
  // A channel of the page that is current now; its messages are dropped once that page is gone.
  std::shared_ptr<Channel> channel(std::uint64_t id) override;

  // One page call: to the dispatcher; a name it does not know is rejected with the not-found text.
  void handle(PageCall call);

  // A responder that answers `call` through the page's queue.
  std::unique_ptr<Responder> responder_for(const PageCall& call);

  PageLink& link() { return *link_; }

 private:
  std::shared_ptr<PageLink> link_;
  hashcache::SharedHashCache& cache_;
  CommandPool& pool_;
};

}  // namespace tessary::desktop::shell
