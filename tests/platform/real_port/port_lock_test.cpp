// The direct-I/O lock: one holder at a time, free again once the holder is
// gone, and never taken through a link someone planted in the folder.
#include "platform/real_port/port_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "real_port_fakes.h"

namespace {

using Outcome = platform::PortLock::Outcome;
using real_port_fakes::TempTree;

TEST(PortLock, OneHolderAtATime) {
  TempTree tree;
  tree.folder("lock");
  std::optional<platform::PortLock> first(std::in_place, tree.path("lock"));
  ASSERT_EQ(first->outcome(), Outcome::Held) << first->reason();
  EXPECT_EQ(first->path(), tree.path("lock/lptmenu-0x378.lock"));

  // A second open file, as a second lptmenu would have.
  const platform::PortLock second(tree.path("lock"));
  EXPECT_EQ(second.outcome(), Outcome::Busy);
  EXPECT_EQ(second.reason(), tree.path("lock/lptmenu-0x378.lock") +
                                 " is locked by another program (another lptmenu on the port)");

  // Moving the lock keeps it held; ending the holder frees it.
  platform::PortLock moved(std::move(*first));
  first.reset();
  EXPECT_EQ(platform::PortLock(tree.path("lock")).outcome(), Outcome::Busy);
  { const platform::PortLock gone(std::move(moved)); }
  EXPECT_EQ(platform::PortLock(tree.path("lock")).outcome(), Outcome::Held);
}

TEST(PortLock, RefusedWithoutItsFolderOrThroughALink) {
  TempTree tree;
  const platform::PortLock missing(tree.path("lock"));
  EXPECT_EQ(missing.outcome(), Outcome::Failed);
  EXPECT_EQ(missing.reason(),
            "opening " + tree.path("lock/lptmenu-0x378.lock") + ": No such file or directory");

  tree.folder("lock");
  tree.file("victim", "keep");
  ASSERT_EQ(::symlink(tree.path("victim").c_str(), tree.path("lock/lptmenu-0x378.lock").c_str()),
            0);
  const platform::PortLock linked(tree.path("lock"));
  EXPECT_EQ(linked.outcome(), Outcome::Failed);
  EXPECT_NE(linked.reason().find("Too many levels of symbolic links"), std::string::npos)
      << linked.reason();
}

}  // namespace
