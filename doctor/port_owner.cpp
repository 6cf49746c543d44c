#include "doctor/port_owner.hpp"

#include "util/text.hpp"

#include <charconv>

namespace doctor {

std::optional<std::uint64_t> listeningInode(std::string_view procNetTcp, int port)
{
  // "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout
  // inode" "   0: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 0
  // 12345 ..."
  bool header = true;
  while (!procNetTcp.empty()) {
    const auto nl = procNetTcp.find('\n');
    const std::string_view line = procNetTcp.substr(0, nl);
    procNetTcp.remove_prefix(nl == std::string_view::npos ? procNetTcp.size() : nl + 1);
    if (header) {
      header = false;
      continue;
    }
    const auto fields = util::splitFields(line);
    if (fields.size() < 10 || fields[3] != "0A") {
      continue;
    }
    const auto local = fields[1];
    const auto colon = local.rfind(':');
    if (colon == std::string_view::npos) {
      continue;
    }
    unsigned localPort = 0;
    const auto hex = local.substr(colon + 1);
    if (std::from_chars(hex.data(), hex.data() + hex.size(), localPort, 16).ec != std::errc{}
        || static_cast<int>(localPort) != port) {
      continue;
    }
    std::uint64_t inode = 0;
    if (std::from_chars(fields[9].data(), fields[9].data() + fields[9].size(), inode).ec
        == std::errc{}) {
      return inode;
    }
  }
  return std::nullopt;
}

std::optional<std::string> lsofHolder(std::string_view lsofOutput)
{
  // COMMAND     PID USER   FD   TYPE ... NAME
  // ControlCe 512 me   10u  IPv4 ...  TCP *:7000 (LISTEN)
  bool header = true;
  while (!lsofOutput.empty()) {
    const auto nl = lsofOutput.find('\n');
    const std::string_view line = lsofOutput.substr(0, nl);
    lsofOutput.remove_prefix(nl == std::string_view::npos ? lsofOutput.size() : nl + 1);
    const auto fields = util::splitFields(line);
    if (fields.size() < 2) {
      continue;
    }
    if (header && fields[0] == "COMMAND") {
      header = false;
      continue;
    }
    return std::string(fields[0]) + " (pid " + std::string(fields[1]) + ")";
  }
  return std::nullopt;
}

} // namespace doctor
