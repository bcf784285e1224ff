#include "platform/real_port/open_real_port.h"

#include <unistd.h>

#include <string>
#include <utility>

#include "platform/real_port/port_refusals.h"
#include "platform/real_port/port_watcher.h"
#include "platform/real_port/watcher_link.h"

namespace platform {

RealPortOpening open_real_port(const RealPortPlaces& places, bool as_root, PpdevCalls& ppdev,
                               PortIoCalls& port_io, WatcherCalls& watcher) {
  const PortFacts facts = gather_port_facts(places);
  const PortDecision decision = decide_port(facts);
  RealPortOpening opening;
  TakeResult taking;
  if (decision.refusal == Refusal::None) {
    const PortBackend& backend = port_backend(decision.backend);
    BackendCalls calls{ppdev, port_io};
    const WatchedPort watched = backend.watcher_needs(facts);
    int link = backend.watched_before_taking ? watcher.start(watched) : -1;
    const auto hand_over = [&watcher, link](int fd) { watcher.share(link, fd); };
    taking = backend.take(facts, places, calls, hand_over);
    if (taking.port) {
      if (!backend.watched_before_taking) {
        link = watcher.start(watched);
        if (taking.descriptor >= 0) {
          watcher.share(link, taking.descriptor);
        }
      }
      opening.port = std::move(taking.port);
      opening.watcher_done_fd = link;
      return opening;
    }
    if (!taking.left_unsafe) {
      watcher.finished(link);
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
    void finished(int link) override { tell_watcher_finished_and_close(link); }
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
