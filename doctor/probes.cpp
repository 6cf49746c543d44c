#include "doctor/probes.hpp"

#include "doctor/port_owner.hpp"
#include "util/file.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <dirent.h>
#include <filesystem>

namespace doctor {

namespace {

// A bind to the wildcard address, as the engine's port publishing does it: the one test that
// works for every user on every system, though it cannot name the holder.
PortUse bindTest(int port)
{
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    return PortUse{PortUse::State::unknown, "", "socket: " + util::errnoText(errno)};
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  const int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int err = errno;
  ::close(fd);
  if (rc == 0) {
    return PortUse{PortUse::State::free, "", ""};
  }
  if (err == EADDRINUSE) {
    return PortUse{PortUse::State::held, "", ""};
  }
  return PortUse{PortUse::State::unknown, "", "bind: " + util::errnoText(err)};
}

std::string readSmall(const std::string& path)
{
  auto text = util::readWholeFile(path);
  return text ? *text : std::string();
}

// The process whose descriptors hold socket `inode`; only processes this user may inspect.
std::string procHolder(std::uint64_t inode)
{
  const std::string target = "socket:[" + std::to_string(inode) + "]";
  std::error_code ec;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    const auto pid = proc.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::error_code fdEc;
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fdEc)) {
      std::error_code linkEc;
      if (std::filesystem::read_symlink(fd.path(), linkEc).string() == target) {
        std::string comm = readSmall(proc.path() / "comm");
        while (!comm.empty() && comm.back() == '\n') {
          comm.pop_back();
        }
        return comm + " (pid " + pid + ")";
      }
    }
  }
  return "";
}

PortUse linuxPort(int port)
{
  bool readable = false;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    const std::string text = readSmall(table);
    readable = readable || !text.empty();
    if (auto inode = listeningInode(text, port)) {
      return PortUse{PortUse::State::held, procHolder(*inode), ""};
    }
  }
  // The tables list every listener of this network namespace, privileged ports included, where
  // a bind test would fail with "Permission denied" for an ordinary user.
  return readable ? PortUse{PortUse::State::free, "", ""} : bindTest(port);
}

PortUse macPort(const util::CaptureRunner& capture, int port)
{
  const util::Command lsof{
      .argv = {"lsof", "-nP", "-iTCP:" + std::to_string(port), "-sTCP:LISTEN"}};
  if (auto out = capture(lsof, std::chrono::seconds(3)); out && out->status == 0) {
    if (auto holder = lsofHolder(out->out)) {
      return PortUse{PortUse::State::held, *holder, ""};
    }
  }
  // lsof sees only this user's processes without root; the bind tells about the rest.
  return bindTest(port);
}

} // namespace

Probes systemProbes(const util::Environment& env)
{
  Probes p;
#if defined(__APPLE__)
  p.platform = Platform::macOs;
#elif defined(__linux__)
  p.platform = Platform::linuxOs;
#endif
  p.capture = util::systemCaptureRunner(env);
  p.freeBytes = [](const std::string& path) -> util::Result<std::uint64_t> {
    struct statvfs st{};
    if (::statvfs(path.c_str(), &st) != 0) {
      return std::unexpected(util::fileError("statvfs", path, errno));
    }
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  };
  const auto capture = p.capture;
  const auto platform = p.platform;
  p.probePort = [capture, platform](int port) {
    if (platform == Platform::linuxOs) {
      return linuxPort(port);
    }
    if (platform == Platform::macOs) {
      return macPort(capture, port);
    }
    return bindTest(port);
  };
  p.wallClock = [] { return std::chrono::system_clock::now(); };
  return p;
}

} // namespace doctor
