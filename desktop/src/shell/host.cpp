/*
 * Turns page calls into command requests and carries their answers and progress messages back
 * through the page's queue. handle() gives the dispatcher a responder that shares ownership of the
 * link, so an answer may come later. Responders and channels keep the page identity they were made
 * with, so after a reload the queue drops what they send.
 */
#include "host.hpp"

#include "dispatch.hpp"

namespace tessary::desktop::shell {

namespace {

class PageResponder final : public Responder {
 public:
  PageResponder(std::shared_ptr<PageLink> link, PageCall call) : link_(std::move(link)), call_(std::move(call)) {
    call_.args.clear();  // only the address of the answer is kept
    call_.name.clear();
  }
  void answer(Answer answer) noexcept override {
    try {
      if (answer.ok) {
        link_->resolve(call_, std::move(answer.json));
      } else {
        // Pushed directly because reject() would wrap this JSON text in a string: {"a":1} would
        // arrive as "{\"a\":1}".
        link_->queue().push({call_.page.generation, call_.page.doc, Outgoing::Kind::Reject, call_.id,
                             std::move(answer.json)});
      }
    } catch (...) {
      // The answer is lost like one to a page that has gone.
    }
  }

 private:
  std::shared_ptr<PageLink> link_;
  PageCall call_;
};

class PageChannel final : public Channel {
 public:
  PageChannel(std::shared_ptr<PageLink> link, PageIdentity page, std::uint64_t id)
      : link_(std::move(link)), page_(std::move(page)), id_(id) {}
  void send(std::string message) noexcept override {
    try {
      link_->channel_message(page_, id_, std::move(message));
    } catch (...) {
    }
  }

 private:
  std::shared_ptr<PageLink> link_;
  PageIdentity page_;
  std::uint64_t id_;
};

}  // namespace

DesktopHost::DesktopHost(std::shared_ptr<PageLink> link, hashcache::SharedHashCache& cache, CommandPool& pool)
    : link_(std::move(link)), cache_(cache), pool_(pool) {}

std::shared_ptr<Channel> DesktopHost::channel(std::uint64_t id) {
  return std::make_shared<PageChannel>(link_, link_->current(), id);
}

std::unique_ptr<Responder> DesktopHost::responder_for(const PageCall& call) {
  return std::make_unique<PageResponder>(link_, call);
}

void DesktopHost::handle(PageCall call) {
  // Braces evaluate left to right, so the arguments have moved out before the responder copies the
  // call. The name is copied because the rejection below still needs it.
  Request request{call.name, std::move(call.args), responder_for(call)};
  if (!dispatch_command(*this, std::move(request))) link_->reject(call, not_found_text(call.name));
}

}  // namespace tessary::desktop::shell
