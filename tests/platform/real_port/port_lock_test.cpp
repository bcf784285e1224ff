// The direct-I/O lock: one holder at a time, free again once the holder is
// gone, closed to other users (a folder and a file of the owner's alone,
// never reached through a link), and still held when its path is removed.
#include "platform/real_port/port_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "real_port_fakes.h"

namespace {

namespace fs = std::filesystem;
using platform::Refusal;
using real_port_fakes::TempTree;

// The lock in tree/lock, the kernel's lists faked under tree.
platform::LockPlaces Fake_Places(const TempTree& tree) {
  std::ofstream(tree.path("locks")).flush();
  return {tree.path("lock"), tree.path("locks"), tree.path("proc"), ::geteuid()};
}

TEST(PortLock, OneHolderAtATime) {
  TempTree tree;
  const platform::LockPlaces places = Fake_Places(tree);
  std::optional<platform::PortLock> first(std::in_place, places);
  ASSERT_EQ(first->refusal(), Refusal::None) << first->reason();

  // A second open file, as a second lptmenu would have.
  const platform::PortLock second(places);
  EXPECT_EQ(second.refusal(), Refusal::Lock_Busy);
  EXPECT_EQ(second.reason(), tree.path("lock/port-0x378.lock") + " is locked by another process");

  // Moving the lock keeps it held; ending the holder frees it.
  platform::PortLock moved(std::move(*first));
  first.reset();
  EXPECT_EQ(platform::PortLock(places).refusal(), Refusal::Lock_Busy);
  { const platform::PortLock gone(std::move(moved)); }
  EXPECT_EQ(platform::PortLock(places).refusal(), Refusal::None);
}

TEST(PortLock, MakesItsFolderAndFileClosedToOthers) {
  TempTree tree;
  const platform::LockPlaces places = Fake_Places(tree);
  const mode_t caller = ::umask(0);  // the modes must not depend on the caller's mask
  const platform::PortLock lock(places);
  ::umask(caller);
  ASSERT_EQ(lock.refusal(), Refusal::None) << lock.reason();
  struct stat folder {};
  struct stat file {};
  ASSERT_EQ(::lstat(places.dir.c_str(), &folder), 0);
  ASSERT_EQ(::lstat(platform::port_lock_path(places.dir).c_str(), &file), 0);
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  EXPECT_EQ(folder.st_mode & 07777, 0755U);
  EXPECT_TRUE(S_ISREG(file.st_mode));
  EXPECT_EQ(file.st_mode & 07777, 0600U);
}

struct MisfitCase {
  const char* name;
  std::function<void(const TempTree&)> arrange;
  std::string reason;  // "@" stands for the lock folder
};

void PrintTo(const MisfitCase& row, std::ostream* out) {
  *out << row.name;
}

const std::vector<MisfitCase> Misfit_Cases = {
    {"FolderWritableByOthers",
     [](const TempTree& tree) {
       tree.folder("lock");
       fs::permissions(tree.path("lock"), fs::perms::all | fs::perms::sticky_bit);
     },
     "@ has mode 1777, writable by others, who could replace the lock file"},
    {"FolderWritableByItsGroup",
     [](const TempTree& tree) {
       tree.folder("lock");
       fs::permissions(tree.path("lock"), fs::perms::group_write, fs::perm_options::add);
     },
     "@ has mode 0775, writable by others, who could replace the lock file"},
    {"FolderALink",
     [](const TempTree& tree) {
       tree.folder("elsewhere");
       fs::create_directory_symlink(tree.path("elsewhere"), tree.path("lock"));
     },
     "@ is a symbolic link"},
    {"FolderAFile", [](const TempTree& tree) { tree.file("lock", ""); },
     "opening @: Not a directory"},
    {"FileALink",
     [](const TempTree& tree) {
       tree.file("victim", "keep");
       tree.folder("lock");
       fs::create_symlink(tree.path("victim"), tree.path("lock/port-0x378.lock"));
     },
     "@/port-0x378.lock is a symbolic link"},
    {"FileReadableByOthers", [](const TempTree& tree) { tree.file("lock/port-0x378.lock", ""); },
     "@/port-0x378.lock has mode 0644, not 0600: others could open it and hold the lock"},
    {"FileAFolder", [](const TempTree& tree) { tree.folder("lock/port-0x378.lock"); },
     "opening @/port-0x378.lock: Is a directory"},
};

class PortLockMisfits : public testing::TestWithParam<MisfitCase> {};

TEST_P(PortLockMisfits, AreRefusedNamingWhatWasFound) {
  const MisfitCase& test = GetParam();
  TempTree tree;
  const platform::LockPlaces places = Fake_Places(tree);
  test.arrange(tree);
  const platform::PortLock lock(places);
  EXPECT_EQ(lock.refusal(), Refusal::Lock_Failed);
  std::string reason = test.reason;
  for (auto at = reason.find('@'); at != std::string::npos; at = reason.find('@', at)) {
    reason.replace(at, 1, places.dir);
  }
  EXPECT_EQ(lock.reason(), reason);
}

INSTANTIATE_TEST_SUITE_P(Folders, PortLockMisfits, testing::ValuesIn(Misfit_Cases),
                         [](const auto& row) { return std::string(row.param.name); });

// The modes a folder or a file found in place may have: the folder writable
// by its owner alone, the file open to its owner alone (a lock needs only an
// open descriptor, so reading is as good as writing to hold it). Made with
// explicit modes, whatever the caller's umask.
struct ModeCase {
  mode_t folder;
  mode_t file;
  bool held;
};

void PrintTo(const ModeCase& row, std::ostream* out) {
  *out << std::oct << row.folder << " " << row.file;
}

class PortLockModes : public testing::TestWithParam<ModeCase> {};

TEST_P(PortLockModes, ShutOutEveryoneButTheOwner) {
  const ModeCase& test = GetParam();
  TempTree tree;
  const platform::LockPlaces places = Fake_Places(tree);
  const std::string path = platform::port_lock_path(places.dir);
  tree.file("lock/port-0x378.lock", "");
  ASSERT_EQ(::chmod(places.dir.c_str(), test.folder), 0);
  ASSERT_EQ(::chmod(path.c_str(), test.file), 0);
  const platform::PortLock lock(places);
  char modes[8];
  if (test.held) {
    EXPECT_EQ(lock.refusal(), Refusal::None) << lock.reason();
  } else if (test.folder != 0755) {
    std::snprintf(modes, sizeof modes, "%04o", static_cast<unsigned>(test.folder));
    EXPECT_EQ(lock.refusal(), Refusal::Lock_Failed);
    EXPECT_EQ(lock.reason(), places.dir + " has mode " + modes +
                                 ", writable by others, who could replace the lock file");
  } else {
    std::snprintf(modes, sizeof modes, "%04o", static_cast<unsigned>(test.file));
    EXPECT_EQ(lock.refusal(), Refusal::Lock_Failed);
    EXPECT_EQ(lock.reason(),
              path + " has mode " + modes + ", not 0600: others could open it and hold the lock");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PortLockModes,
    testing::Values(ModeCase{0755, 0600, true}, ModeCase{0700, 0600, true},
                    ModeCase{0750, 0600, true}, ModeCase{0755, 0700, true},
                    // Open to its group: the group's members could hold the lock.
                    ModeCase{0755, 0640, false}, ModeCase{0755, 0660, false},
                    ModeCase{0755, 0620, false}, ModeCase{0755, 0610, false},
                    // Open to everyone else.
                    ModeCase{0755, 0604, false}, ModeCase{0755, 0602, false},
                    ModeCase{0755, 0644, false}, ModeCase{0755, 0666, false},
                    // A folder its group or others could replace the file in.
                    ModeCase{0775, 0600, false}, ModeCase{0770, 0600, false},
                    ModeCase{0757, 0600, false}, ModeCase{0753, 0600, false}),
    [](const testing::TestParamInfo<ModeCase>& row) {
      char name[24];
      std::snprintf(name, sizeof name, "folder_%04o_file_%04o",
                    static_cast<unsigned>(row.param.folder), static_cast<unsigned>(row.param.file));
      return std::string(name);
    });

// Another process at the worst instant: the file at the lock's path
// replaced by a new one, or removed, after the lock opened the one there and
// before it locks it, for the first few tries.
class ChangedBeforeTheLock : public platform::LockCalls {
 public:
  ChangedBeforeTheLock(std::string path, bool replace, int times)
      : path_(std::move(path)), replace_(replace), times_(times) {}

  int flock(int fd, int operation) override {
    if (changes_ < times_) {
      ++changes_;
      if (replace_) {
        const std::string next = path_ + ".next";
        std::ofstream(next).flush();
        ::chmod(next.c_str(), 0600);
        ::rename(next.c_str(), path_.c_str());
      } else {
        ::unlink(path_.c_str());
      }
    }
    ++calls_;
    return ::flock(fd, operation);
  }
  int calls() const { return calls_; }

 private:
  std::string path_;
  bool replace_;
  int times_;
  int changes_ = 0;
  int calls_ = 0;
};

// A lock on a file no longer at the path is a lock on nothing: a second
// lptmenu would open the file now there and lock it too. The lock takes the
// file at the path again, or gives up when it keeps changing.
TEST(PortLock, TakesTheFileAtThePathWhenItChangedBeforeTheLock) {
  struct Case {
    const char* name;
    bool replace;
    int times;
    Refusal outcome;
    int calls;
  };
  const Case cases[] = {
      {"replaced once", true, 1, Refusal::None, 2},
      {"removed once", false, 1, Refusal::None, 2},
      {"replaced at every try", true, 3, Refusal::Lock_Failed, 3},
  };
  for (const Case& c : cases) {
    TempTree tree;
    const platform::LockPlaces places = Fake_Places(tree);
    const std::string path = platform::port_lock_path(places.dir);
    {
      const platform::PortLock made(places);  // folder and file in place
      ASSERT_EQ(made.refusal(), Refusal::None) << made.reason();
    }
    ChangedBeforeTheLock calls(path, c.replace, c.times);
    const platform::PortLock lock(places, calls);
    EXPECT_EQ(lock.refusal(), c.outcome) << c.name << ": " << lock.reason();
    EXPECT_EQ(calls.calls(), c.calls) << c.name;
    // Another lptmenu, on the file at the path now.
    const platform::PortLock second(places);
    if (c.outcome == Refusal::None) {
      EXPECT_EQ(second.refusal(), Refusal::Lock_Busy) << c.name << ": the lock is on a file gone";
    } else {
      EXPECT_EQ(lock.reason(), path + " was replaced each time it was locked") << c.name;
      EXPECT_EQ(second.refusal(), Refusal::None) << c.name << ": " << second.reason();
    }
  }
}

// flock(2) failing with error, as the kernel's lock records can run out.
class FailingLock : public platform::LockCalls {
 public:
  explicit FailingLock(int error) : error_(error) {}
  int flock(int /*fd*/, int /*operation*/) override {
    errno = error_;
    return -1;
  }

 private:
  int error_;
};

// A failed lock is moved on its way to the refusal (the busy retry keeps
// each try in place of the last): the errno behind it goes with it, since
// the remedy depends on it (ENOSPC: free space or inodes).
TEST(PortLock, AFailureKeepsItsErrnoWhenMoved) {
  struct Case {
    const char* name;
    const char* dir;  // under the test's folder
    int flock_error;  // 0: the kernel's own flock
    int error;        // the errno the lock must report
  };
  const Case cases[] = {
      {"folder not made (its parent missing)", "missing/lock", 0, ENOENT},
      {"no room for the lock", "lock", ENOSPC, ENOSPC},
      {"no lock records left", "lock", ENOLCK, ENOLCK},
  };
  for (const Case& c : cases) {
    TempTree tree;
    platform::LockPlaces places = Fake_Places(tree);
    places.dir = tree.path(c.dir);
    FailingLock failing(c.flock_error);
    std::optional<platform::PortLock> tried;
    if (c.flock_error != 0) {
      tried.emplace(places, failing);
    } else {
      tried.emplace(places);
    }
    const std::string reason = tried->reason();
    const platform::PortLock moved(std::move(*tried));
    tried.reset();
    EXPECT_EQ(moved.refusal(), Refusal::Lock_Failed) << c.name;
    EXPECT_EQ(moved.error(), c.error) << c.name << ": " << moved.reason();
    EXPECT_EQ(moved.reason(), reason) << c.name;
    EXPECT_FALSE(reason.empty()) << c.name;
    EXPECT_EQ(moved.fd(), -1) << c.name;
  }
}

// Another user's folder or file: anyone may make one where the folder is
// theirs, so it is never trusted. Needs root to hand the file to another.
TEST(PortLock, AnotherUsersFolderOrFileIsRefused) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give a file to another user";
  }
  for (const bool folder : {true, false}) {
    TempTree tree;
    const platform::LockPlaces places = Fake_Places(tree);
    tree.folder("lock");
    const std::string path = folder ? places.dir : platform::port_lock_path(places.dir);
    if (!folder) {
      tree.file("lock/port-0x378.lock", "");
      fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    }
    ASSERT_EQ(::chown(path.c_str(), 4321, 4321), 0);
    const platform::PortLock lock(places);
    EXPECT_EQ(lock.refusal(), Refusal::Lock_Failed);
    EXPECT_EQ(lock.reason(), path + " is owned by uid 4321, not root");
  }
}

// The kernel's own lists: a child holds the lock; removing its path does not
// let a second holder in, and the holder is named by its pid.
TEST(PortLock, HoldsWhenItsPathIsRemoved) {
  TempTree tree;
  const platform::LockPlaces places{tree.path("lock"), platform::Proc_Locks, platform::Proc_Root,
                                    ::geteuid()};
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const platform::PortLock lock(places);
    const char held = lock.refusal() == Refusal::None ? 'y' : 'n';
    [[maybe_unused]] const ssize_t written = ::write(ready[1], &held, 1);
    ::pause();
    ::_exit(0);
  }
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  const std::string holder = "pid " + std::to_string(child) + " (";

  const std::string path = platform::port_lock_path(places.dir);
  const platform::PortLock while_there(places);
  fs::remove(path);
  const platform::PortLock once_removed(places);
  const platform::LockHolder asked = platform::find_lock_holder(places);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  ASSERT_EQ(held, 'y');
  EXPECT_EQ(while_there.refusal(), Refusal::Lock_Busy);
  EXPECT_EQ(while_there.reason().rfind(path + " is locked by " + holder, 0), 0U)
      << while_there.reason();
  EXPECT_EQ(once_removed.refusal(), Refusal::Lock_Busy);
  EXPECT_EQ(once_removed.reason().rfind(holder, 0), 0U) << once_removed.reason();
  EXPECT_NE(once_removed.reason().find("holds the lock on " + path + ", which has been removed"),
            std::string::npos)
      << once_removed.reason();
  EXPECT_EQ(asked.outcome, platform::LockHolder::Outcome::Held);
  EXPECT_EQ(asked.reason.rfind(holder, 0), 0U) << asked.reason;
  // Gone with its holder.
  EXPECT_EQ(platform::PortLock(places).refusal(), Refusal::None);
}

// Who holds the lock, asked without opening it, from fake kernel lists.
TEST(LockHolder, FoundFromTheKernelsLocksWithoutOpeningTheFile) {
  for (const bool removed : {false, true}) {
    TempTree tree;
    const platform::LockPlaces places = Fake_Places(tree);
    real_port_fakes::Hold_Lock_Elsewhere(places, removed);
    const platform::LockHolder holder = platform::find_lock_holder(places);
    EXPECT_EQ(holder.outcome, platform::LockHolder::Outcome::Held);
    const std::string path = platform::port_lock_path(places.dir);
    EXPECT_EQ(holder.reason, removed ? "pid 4194400 (lptmenu) holds the lock on " + path +
                                           ", which has been removed since"
                                     : path + " is locked by pid 4194400 (lptmenu)");
  }
  // The process that took the lock is gone (killed), and a copy of its
  // descriptor keeps the lock (its watcher, or a child that inherited it):
  // the process with the copy is the one to name, a watcher as such.
  for (const auto& [comm, named] :
       {std::pair{"holder", "holder"},
        std::pair{"lptmenu-watch", "lptmenu-watch, the watcher of an ended session"}}) {
    TempTree tree;
    const platform::LockPlaces places = Fake_Places(tree);
    real_port_fakes::Hold_Lock_Elsewhere(places, false);
    fs::remove_all(fs::path(places.proc) / "4194400");
    const fs::path copy = fs::path(places.proc) / "4194401";
    fs::create_directories(copy / "fd");
    std::ofstream(copy / "comm") << comm << "\n";
    fs::create_symlink(platform::port_lock_path(places.dir), copy / "fd" / "5");
    const platform::LockHolder holder = platform::find_lock_holder(places);
    EXPECT_EQ(holder.outcome, platform::LockHolder::Outcome::Held);
    EXPECT_EQ(holder.reason,
              platform::port_lock_path(places.dir) + " is locked by pid 4194401 (" + named + ")");
  }
  {
    // The same, but the one descriptor on the file left in the lists is the
    // asking program's own (it opened the file to lock it): it never names
    // itself, and the kernel's pid is named.
    TempTree tree;
    const platform::LockPlaces places = Fake_Places(tree);
    real_port_fakes::Hold_Lock_Elsewhere(places, false);
    fs::remove_all(fs::path(places.proc) / "4194400");
    const fs::path self = fs::path(places.proc) / std::to_string(::getpid());
    fs::create_directories(self / "fd");
    std::ofstream(self / "comm") << "lptmenu\n";
    fs::create_symlink(platform::port_lock_path(places.dir), self / "fd" / "4");
    const platform::LockHolder holder = platform::find_lock_holder(places);
    EXPECT_EQ(holder.outcome, platform::LockHolder::Outcome::Held);
    EXPECT_EQ(holder.reason, platform::port_lock_path(places.dir) + " is locked by pid 4194400");
  }
  TempTree tree;
  platform::LockPlaces places = Fake_Places(tree);
  EXPECT_EQ(platform::find_lock_holder(places).outcome, platform::LockHolder::Outcome::Free);
  places.proc_locks = tree.path("nowhere");
  const platform::LockHolder unread = platform::find_lock_holder(places);
  EXPECT_EQ(unread.outcome, platform::LockHolder::Outcome::Unknown);
  EXPECT_EQ(unread.reason, tree.path("nowhere") + " unreadable (No such file or directory)");
}

}  // namespace
