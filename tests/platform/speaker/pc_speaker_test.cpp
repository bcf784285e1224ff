// The PC speaker's input device is written only when it is one: a path that
// holds something else (a regular file left where udev's link should be, a
// terminal) gets no tone events, and with no console to fall back on the
// speaker stays silent.
#include "platform/speaker/pc_speaker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// What stands at the device's path, and how to see what was written to it.
class StandIn {
 public:
  virtual ~StandIn() = default;
  virtual std::string path() const = 0;
  // The bytes that reached it.
  virtual std::size_t bytes_written() = 0;
};

class RegularFile : public StandIn {
 public:
  RegularFile() {
    char name[] = "/tmp/lptmenu-speaker-XXXXXX";
    const int fd = ::mkstemp(name);
    EXPECT_GE(fd, 0);
    ::close(fd);
    path_ = name;
  }
  ~RegularFile() override { std::remove(path_.c_str()); }
  std::string path() const override { return path_; }
  std::size_t bytes_written() override {
    struct stat status {};
    EXPECT_EQ(::stat(path_.c_str(), &status), 0);
    return static_cast<std::size_t>(status.st_size);
  }

 private:
  std::string path_;
};

// A character device that takes no input events.
class Terminal : public StandIn {
 public:
  Terminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY)) {
    EXPECT_GE(master_, 0);
    EXPECT_EQ(::grantpt(master_), 0);
    EXPECT_EQ(::unlockpt(master_), 0);
    // Open, so that what reaches it is readable on the master.
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave_, 0);
  }
  ~Terminal() override {
    ::close(slave_);
    ::close(master_);
  }
  std::string path() const override { return ::ptsname(master_); }
  std::size_t bytes_written() override {
    pollfd readable{master_, POLLIN, 0};
    if (::poll(&readable, 1, 100) <= 0) {
      return 0;
    }
    char bytes[256];
    const ssize_t got = ::read(master_, bytes, sizeof bytes);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }

 private:
  int master_;
  int slave_ = -1;
};

TEST(PcSpeaker, WritesNoToneToAPathThatIsNoSoundInputDevice) {
  RegularFile file;
  Terminal terminal;
  for (StandIn* stand_in : {static_cast<StandIn*>(&file), static_cast<StandIn*>(&terminal)}) {
    {
      // No console either (-1): the speaker left is the silent one.
      const auto speaker = platform::open_pc_speaker(stand_in->path().c_str(), -1);
      ASSERT_NE(speaker, nullptr);
      speaker->tone(700);
      speaker->silence();
    }
    EXPECT_EQ(stand_in->bytes_written(), 0U) << stand_in->path();
  }
}

}  // namespace
