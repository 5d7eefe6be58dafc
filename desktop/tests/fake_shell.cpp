/*
 * Feeds calls to dispatch_command and keeps what comes back in one outbox. start gives each
 * request a responder bound to a fresh id; answers and channel messages both end in push, which
 * stores them under mutex_ and wakes wait. Because both kinds go through that one lock, the outbox
 * shows the order in which they arrived.
 */
#include "fake_shell.hpp"

namespace tessary::desktop::test {
namespace {

class FakeResponder : public Responder {
 public:
  FakeResponder(FakeShell& shell, std::uint64_t id) : shell_(shell), id_(id) {}
  void answer(Answer answer) noexcept override {
    shell_.push(Outgoing{true, id_, answer.ok, std::move(answer.json)});
  }

 private:
  FakeShell& shell_;
  std::uint64_t id_;
};

class FakeChannel : public Channel {
 public:
  FakeChannel(FakeShell& shell, std::uint64_t id) : shell_(shell), id_(id) {}
  void send(std::string message) noexcept override { shell_.push(Outgoing{false, id_, true, std::move(message)}); }

 private:
  FakeShell& shell_;
  std::uint64_t id_;
};

}  // namespace

std::shared_ptr<Channel> FakeShell::channel(std::uint64_t id) {
  {
    std::lock_guard lock(mutex_);
    // try_emplace leaves an existing entry alone, so asking again for a closed channel does not
    // reopen it.
    open_.try_emplace(id, true);
  }
  return std::make_shared<FakeChannel>(*this, id);
}

void FakeShell::close_channel(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  open_[id] = false;
}

void FakeShell::push(Outgoing out) {
  {
    std::lock_guard lock(mutex_);
    if (out.is_answer) {
      // A second answer fails the test but is still stored; wait keeps returning the first.
      if (++answers_[out.id] > 1) ADD_FAILURE() << "call " << out.id << " answered twice: " << out.json;
    } else if (auto it = open_.find(out.id); it != open_.end() && !it->second) {
      return;  // the page dropped this channel
    }
    outbox_.push_back(std::move(out));
  }
  changed_.notify_all();
}

std::optional<std::uint64_t> FakeShell::start(std::string name, std::string args) {
  std::uint64_t id;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
  }
  // The lock is released by now: an answer given during dispatch enters push on this thread, and
  // mutex_ is not recursive.
  Request request{std::move(name), std::move(args), std::make_unique<FakeResponder>(*this, id)};
  if (!dispatch_command(*this, std::move(request))) {
    EXPECT_NE(request.responder, nullptr) << "a refused request must stay with the shell";
    return std::nullopt;
  }
  return id;
}

Outgoing FakeShell::call(std::string name, std::string args) {
  const std::string shown = name;
  auto id = start(std::move(name), std::move(args));
  if (!id) {
    ADD_FAILURE() << shown << " was not dispatched";
    return {};
  }
  return wait(*id);
}

Outgoing FakeShell::wait(std::uint64_t id, std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  Outgoing found;
  // The scan covers the whole outbox, so an answer that came before the wait is found too. On a
  // timeout the result stays a default Outgoing, with ok false and empty json.
  const bool ok = changed_.wait_for(lock, limit, [&] {
    for (const auto& o : outbox_) {
      if (o.is_answer && o.id == id) {
        found = o;
        return true;
      }
    }
    return false;
  });
  if (!ok) ADD_FAILURE() << "call " << id << " was not answered";
  return found;
}

bool FakeShell::answered(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  return answers_.contains(id);
}

std::vector<Outgoing> FakeShell::outbox() {
  std::lock_guard lock(mutex_);
  return outbox_;
}

std::vector<std::string> FakeShell::messages(std::uint64_t channel) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& o : outbox_) {
    if (!o.is_answer && o.id == channel) out.push_back(o.json);
  }
  return out;
}

}  // namespace tessary::desktop::test
