#include "doctor/probes.hpp"

#include "doctor/port_owner.hpp"
#include "util/file.hpp"

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <memory>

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

std::optional<std::chrono::system_clock::time_point> dateHeader(CURL* e)
{
  curl_header* h = nullptr;
  if (curl_easy_header(e, "Date", 0, CURLH_HEADER, -1, &h) != CURLHE_OK || h == nullptr) {
    return std::nullopt;
  }
  const time_t t = curl_getdate(h->value, nullptr);
  if (t < 0) {
    return std::nullopt;
  }
  return std::chrono::system_clock::from_time_t(t);
}

size_t discard(char*, size_t size, size_t count, void*)
{
  return size * count;
}

util::Result<DatedResponse> fetchDated(const std::string& url, std::chrono::milliseconds limit)
{
  std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) {
    return util::fail("failed to initialise the HTTP client");
  }
  char detail[CURL_ERROR_SIZE] = "";
  CURL* e = h.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // The same trust configuration as the installer's client.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    curl_easy_setopt(e, CURLOPT_CAINFO, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
    curl_easy_setopt(e, CURLOPT_CAPATH, dir);
  }
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, discard);
  const CURLcode rc = curl_easy_perform(e);
  if (rc != CURLE_OK) {
    return util::fail(detail[0] != '\0' ? detail : curl_easy_strerror(rc));
  }
  DatedResponse response;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &response.status);
  response.date = dateHeader(e);
  return response;
}

} // namespace

Probes systemProbes()
{
  // Once, before the network checks start their requests on several threads.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Probes p;
#if defined(__APPLE__)
  p.platform = Platform::macOs;
#elif defined(__linux__)
  p.platform = Platform::linuxOs;
#endif
  p.capture = util::systemCaptureRunner();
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
  p.fetchDated = fetchDated;
  return p;
}

} // namespace doctor
