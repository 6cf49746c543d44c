#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace doctor {

// The socket inode of a listening TCP socket on `port` in the text of /proc/net/tcp or
// /proc/net/tcp6, or nullopt when none listens there.
std::optional<std::uint64_t> listeningInode(std::string_view procNetTcp, int port);

// The first listener named in the output of `lsof -nP -iTCP:<port> -sTCP:LISTEN`:
// "<command> (pid <pid>)", or nullopt when the output names none.
std::optional<std::string> lsofHolder(std::string_view lsofOutput);

} // namespace doctor
