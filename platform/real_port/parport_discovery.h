// Finding the kernel's parallel port at a given base address. The parport
// driver lists each port it knows under /proc/sys/dev/parport/parportN/,
// whose base-addr file holds the base in decimal, then a tab and the base of
// the port's extended registers ("888\t1912\n"). Port parportN is reached
// through ppdev as /dev/parportN.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

inline constexpr const char* Parport_Proc_Root = "/proc/sys/dev/parport";
inline constexpr const char* Dev_Root = "/dev";

struct ParportLookup {
  enum class Outcome {
    Found,       // the kernel lists the port
    Not_Listed,  // every port the kernel lists was read, none is at base
    Unknown,     // something could not be read or understood: no answer
  };
  Outcome outcome = Outcome::Unknown;
  std::string name;    // "parport0" when found
  std::string device;  // "/dev/parport0" when found
  // When found, the kernel's file naming the device that holds the port
  // now ("none" when free): .../parport0/devices/active.
  std::string holder_file;
  std::string reason;      // otherwise: what the kernel lists, or what failed
  int error = 0;           // errno of the failed read, when there was one
  std::size_t listed = 0;  // ports the kernel lists at other bases, when not listed
};

// Looks through proc_root (Parport_Proc_Root on a real system) for the port
// whose base address is base; its device is named under dev_root. Only a
// complete listing can say that there is no such port: an entry that cannot
// be read or parsed, or a folder that cannot be listed (too many open files,
// say), leaves the answer unknown unless the port was found elsewhere.
ParportLookup find_parport(const std::string& proc_root, const std::string& dev_root,
                           std::uint16_t base);

}  // namespace platform
