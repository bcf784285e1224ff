#include "platform/real_port/open_real_port.h"

#include <unistd.h>

#include <string>
#include <utility>

#include "platform/real_port/port_refusals.h"
#include "platform/real_port/port_watcher.h"
#include "platform/real_port/watcher_link.h"

namespace platform {
namespace {

// The watcher of one opening: started once, by the backend's first
// hand-over or when its rule asks for it earlier, then given each
// descriptor on the link it was started with, which it owns until the
// opening takes it.
class OpeningHandOver : public WatcherHandOver {
 public:
  OpeningHandOver(WatcherCalls& watcher, WatchedPort port)
      : watcher_(watcher), port_(std::move(port)) {}

  void start_watcher() override {
    if (!started_) {
      started_ = true;  // once, even when none could be started
      link_ = WatcherLink(watcher_.start(port_));
    }
  }
  void hand_over(int fd) override {
    start_watcher();
    watcher_.share(link_.fd(), fd);
  }
  WatcherLink& link() { return link_; }

 private:
  WatcherCalls& watcher_;
  const WatchedPort port_;
  bool started_ = false;
  WatcherLink link_;
};

}  // namespace

RealPortOpening open_real_port(const RealPortPlaces& places, bool as_root, PpdevCalls& ppdev,
                               PortIoCalls& port_io, WatcherCalls& watcher) {
  const PortFacts facts = gather_port_facts(places);
  const PortDecision decision = decide_port(facts);
  RealPortOpening opening;
  TakeResult taking;
  if (decision.refusal == Refusal::None) {
    const PortBackend& backend = port_backend(decision.backend);
    BackendCalls calls{ppdev, port_io};
    OpeningHandOver hand_over(watcher, backend.watcher_needs(facts));
    taking = backend.take(facts, places, calls, hand_over);
    if (taking.port) {
      opening.port = std::move(taking.port);
      opening.watcher = std::move(hand_over.link());
      return opening;
    }
    if (taking.left_unsafe || taking.claim_unsettled) {
      // The watcher is left to see to the port: its link kept open until
      // the program ends.
      opening.watcher = std::move(hand_over.link());
    } else {
      watcher.finished(hand_over.link().fd());
    }
  }
  PortRefusal refusal =
      describe_refusal(decision.refusal == Refusal::None ? taking.refusal : decision.refusal, facts,
                       taking, places, as_root);
  opening.exit_status = refusal.exit_status;
  opening.message = std::move(refusal.message);
  if (taking.left_unsafe) {
    opening.message += std::string("\n  ") + Switch_Off_By_Hand;
  }
  return opening;
}

RealPortOpening open_real_port() {
  return open_real_port(RealPortPlaces{}, ::geteuid() == 0, system_ppdev_calls(),
                        system_port_io_calls(), system_watcher_calls());
}

WatcherCalls& system_watcher_calls() {
  class SystemWatcherCalls : public WatcherCalls {
   public:
    int start(const WatchedPort& port) override { return start_port_watcher(port); }
    void share(int link, int fd) override {
      share_with_watcher(link, fd);
      keep_watching(link, fd);
    }
    void finished(int link) override {
      stop_replacing_watcher();
      tell_watcher_finished(link);
    }
  };
  static SystemWatcherCalls system;
  return system;
}

WatcherCalls& no_watcher() {
  class NoWatcherCalls : public WatcherCalls {
   public:
    int start(const WatchedPort&) override { return -1; }
    void share(int, int) override {}
    void finished(int) override {}
  };
  static NoWatcherCalls none;
  return none;
}

}  // namespace platform
