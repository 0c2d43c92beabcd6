// The os builtins that name the platform or reach it: system name, processor, kernel version,
// shutdown, storage devices and the computer's description.
#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

#include "base/os_error.h"
#include "base/unicode.h"
#include "stdlib/modules/os/child_process.h"
#include "stdlib/modules/os/os_builtins.h"

namespace morvith::stdlib::modules::os {
namespace {

using value::MakeString;
using value::NullValue;

#if defined(__x86_64__)
constexpr std::string_view kArch = "amd64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "arm64";
#elif defined(__i386__)
constexpr std::string_view kArch = "386";
#elif defined(__arm__)
constexpr std::string_view kArch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
constexpr std::string_view kArch = "riscv64";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr std::string_view kArch = "ppc64le";
#elif defined(__s390x__)
constexpr std::string_view kArch = "s390x";
#else
constexpr std::string_view kArch = "unknown";
#endif

// A file that can't be opened leaves the line empty, so callers get an empty string instead of an
// error.
std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return std::string(base::TrimSpace(line));
}

// The storage devices behind mounted file systems, each device once, in mount order.
std::vector<std::string> mountedDevices() {
  // A line of this table starts with the device and its mount point, separated by blanks. The
  // fields after those two are not read.
  std::ifstream in("/proc/self/mounts");
  std::vector<std::string> mountPoints;
  std::set<std::string> seen;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string device, mountPoint;
    // Sources outside /dev/, such as proc or tmpfs, have no storage device behind them and are
    // dropped, as is a line with fewer than two fields.
    if (!(fields >> device >> mountPoint) || !device.starts_with("/dev/")) continue;
    // A device mounted at both / and /home is kept under whichever comes first in the table. The
    // set serves only this test; the vector keeps the mount order.
    if (!seen.insert(device).second) continue;
    mountPoints.push_back(mountPoint);
  }
  return mountPoints;
}

}  // namespace

Value Type(Args args) {
  if (!args.empty()) return Fail(Requires("os.Type", 0));
  return Ok(MakeString("linux"));
}

Value Arch(Args args) {
  if (!args.empty()) return Fail(Requires("os.Arch", 0));
  return Ok(MakeString(kArch));
}

Value Version(Args args) {
  if (!args.empty()) return Fail(Requires("os.Version", 0));
  struct utsname u {};
  if (::uname(&u) != 0) {
    return Fail("failed to get Windows version: " + base::SyscallError("uname", errno));
  }
  // The fields of utsname are character arrays, so the first one is wrapped in a std::string to
  // make each + join text.
  std::string text = std::string(u.sysname) + " " + u.release + " " + u.version;
  return Ok(MakeString(base::TrimSpace(text)));
}

// Zero and negative delays mean the same as no argument: shut down now. With a positive delay, 1
// second becomes +1, 90 seconds become 90 / 60 + 1 = +2, and 120 seconds become exactly +2. The
// remainder is tested separately because adding 59 before dividing could overflow for a huge
// delay.
Value Shutdown(Args args) {
  if (args.size() > 1) return Fail("os.Shutdown takes at most one argument (delay in seconds)");
  int64_t delay = 0;
  if (args.size() == 1) {
    if (!args[0].isInteger()) return Fail(ArgumentMustBe("os.Shutdown", "integer (seconds)"));
    delay = args[0].asInteger();
  }
  // The system's shutdown counts in whole minutes; a delay is rounded up, never shortened.
  std::string when = delay > 0 ? "+" + std::to_string(delay / 60 + (delay % 60 != 0)) : "now";
  // With -P the machine is powered off, not merely halted.
  RunResult r =
      Run(CommandSpec{"shutdown", {"-P", when}, std::nullopt, ""}, Capture::kNull, Capture::kNull);
  if (!r.ok()) return Fail("failed to initiate shutdown: " + r.error);
  return Ok(NullValue);
}

Value ListDevices(Args args) {
  if (!args.empty()) return Fail(Requires("os.ListDevices", 0));
  std::vector<std::string> mountPoints = mountedDevices();
  std::vector<Value> out;
  // The index counts mount points, not results: if the second of three can't be queried, the array
  // holds drive-0 and drive-2. The ids follow the mount order, so they can shift when mounts
  // change.
  for (size_t i = 0; i < mountPoints.size(); ++i) {
    struct statvfs fs {};
    // The call only probes whether the file system answers; none of the figures it fills in are
    // used.
    if (::statvfs(mountPoints[i].c_str(), &fs) != 0) continue;
    auto m = value::MakeRef<value::Map>();
    m->SetString("type", MakeString("Storage"));
    m->SetString("name", MakeString("Drive " + std::to_string(i)));
    m->SetString("id", MakeString("drive-" + std::to_string(i)));
    m->SetString("status", MakeString("available"));
    out.push_back(Value(std::move(m)));
  }
  return Ok(value::MakeArray(std::move(out)));
}

Value GetDeviceInfo(Args args) {
  if (args.size() != 1) {
    return Fail(Requires("os.GetDeviceInfo", 1, "device identifier"));
  }
  if (!args[0].isString()) return Fail(ArgumentMustBe("os.GetDeviceInfo", "string"));
  auto m = value::MakeRef<value::Map>();
  m->SetString("id", args[0]);
  m->SetString("type", MakeString("Windows Device"));
  m->SetString("name", MakeString("Windows System"));
  m->SetString("status", MakeString("active"));
  // One line in the order node, manufacturer, model, total memory in bytes.
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  // -1 means that no total was found, which includes the case where /proc/meminfo can't be opened.
  // The details are then a plain string instead of a map.
  int64_t memKiB = -1;
  while (std::getline(meminfo, line)) {
    if (line.starts_with("MemTotal:")) {
      // The nine characters dropped are "MemTotal:". The extraction skips the padding and stops
      // before the unit.
      std::istringstream(line.substr(9)) >> memKiB;
      break;
    }
  }
  if (memKiB < 0) {
    m->SetString("details", MakeString("System info unavailable"));
  } else {
    struct utsname u {};
    ::uname(&u);
    // The kernel gives the total in KiB, so 16777216 becomes 17179869184 bytes. A DMI file that
    // can't be read leaves its field empty but keeps its comma, so the other fields stay in
    // position.
    std::string raw = std::string(u.nodename) + "," + firstLine("/sys/class/dmi/id/sys_vendor") +
                      "," + firstLine("/sys/class/dmi/id/product_name") + "," +
                      std::to_string(memKiB * 1024);
    auto details = value::MakeRef<value::Map>();
    details->SetString("raw_info", MakeString(raw));
    m->SetString("details", Value(std::move(details)));
  }
  return Ok(Value(std::move(m)));
}

}  // namespace morvith::stdlib::modules::os
