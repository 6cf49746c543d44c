/*
 * Reads service names, JVM heap sizes and published host ports out of compose text with a line
 * scanner, then answers questions about them: how much memory a stack needs, which host ports it
 * takes, and which service takes a given port. scanCompose is the only reader; bundledServices
 * runs it on the compiled-in file for an install type, and the other functions only read the
 * ServiceFacts it returns.
 */
#include "doctor/stack_facts.hpp"

#include "config/bundle_files.hpp"

#include <algorithm>
#include <charconv>

namespace doctor {

namespace {

std::size_t indentOf(std::string_view line)
{
  // A blank or all-space line gets its own length as indent, which scanCompose treats as empty.
  const auto pos = line.find_first_not_of(' ');
  return pos == std::string_view::npos ? line.size() : pos;
}

std::optional<std::uint64_t> parseHeap(std::string_view line)
{
  // The first -Xmx anywhere in the line counts, including one inside a quoted environment value.
  const auto at = line.find("-Xmx");
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  const char* first = line.data() + at + 4;
  const char* last = line.data() + line.size();
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc{} || ptr == first) {
    return std::nullopt;
  }
  // OR-ing 0x20 lowercases an ASCII letter, so G and g are the same unit; a number at the very end
  // of the line is read as bytes.
  const char unit = ptr == last ? 'b' : static_cast<char>(*ptr | 0x20);
  // Results are in MiB: -Xmx2g gives 2048, -Xmx512m gives 512, -Xmx2048k gives 2, and any other
  // trailing character means bytes, so 1048576 gives 1.
  switch (unit) {
  case 'g':
    return value * 1024;
  case 'm':
    return value;
  case 'k':
    return value / 1024;
  default:
    return value / (1024 * 1024);
  }
}

std::optional<int> parseHostPort(std::string_view item)
{
  // - "8080:8080", - "127.0.0.1:8080:8080" or - 8080:8080
  std::string_view s = item;
  s.remove_prefix(std::min(s.size(), s.find_first_not_of(" -\"'")));
  while (!s.empty() && (s.back() == '"' || s.back() == '\'' || s.back() == ' ')) {
    s.remove_suffix(1);
  }
  const auto lastColon = s.rfind(':');
  if (lastColon == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view host = s.substr(0, lastColon);
  if (const auto c = host.rfind(':'); c != std::string_view::npos) {
    host = host.substr(c + 1);
  }
  int port = 0;
  auto [ptr, ec] = std::from_chars(host.data(), host.data() + host.size(), port);
  if (ec != std::errc{} || ptr != host.data() + host.size() || port <= 0 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

} // namespace

std::vector<ServiceFacts> scanCompose(std::string_view text)
{
  std::vector<ServiceFacts> services;
  bool inServices = false;
  bool inPorts = false;
  std::size_t portsIndent = 0;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    const auto indent = indentOf(line);
    if (indent == line.size() || line[indent] == '#') {
      continue;
    }
    if (indent == 0) {
      // Any top-level key ends the services block; only "services:" opens it.
      inServices = line.starts_with("services:");
      inPorts = false;
      continue;
    }
    if (!inServices) {
      continue;
    }
    if (indent == 2 && line.ends_with(':')) {
      // The name drops the two-blank indent and the trailing colon: "  api:" gives "api".
      services.push_back(ServiceFacts{std::string(line.substr(2, line.size() - 3)), {}, {}});
      inPorts = false;
      continue;
    }
    if (services.empty()) {
      continue;
    }
    auto& service = services.back();
    // Port items must be indented deeper than their "ports:" line; any other line ends the list.
    if (inPorts && indent > portsIndent && line[indent] == '-') {
      if (auto port = parseHostPort(line.substr(indent))) {
        service.hostPorts.push_back(*port);
      }
      continue;
    }
    inPorts = false;
    if (line.substr(indent) == "ports:") {
      inPorts = true;
      portsIndent = indent;
      continue;
    }
    // Only the first heap setting found in a service is kept.
    if (!service.heapMiB) {
      service.heapMiB = parseHeap(line);
    }
  }
  return services;
}

MemoryNeed memoryNeed(const std::vector<ServiceFacts>& services)
{
  // Example: heaps of 1024 and 512 plus three other services give heapsMiB 1536 and totalMiB 1536
  // + 3 × 512 = 3072.
  MemoryNeed need;
  for (const auto& s : services) {
    if (s.heapMiB) {
      need.heapsMiB += *s.heapMiB;
      ++need.jvmServices;
    } else {
      ++need.otherServices;
    }
  }
  return need;
}

std::string_view kindName(InstallKind kind)
{
  return kind == InstallKind::local ? "local" : "private network";
}

std::string_view bundlePathFor(InstallKind kind)
{
  return kind == InstallKind::local ? "docker-compose-local.yml" : "docker-compose.yml";
}

std::vector<ServiceFacts> bundledServices(InstallKind kind)
{
  for (const auto& file : config::bundleFiles()) {
    if (file.path == bundlePathFor(kind)) {
      return scanCompose(file.data);
    }
  }
  // An install type with no matching bundle file yields no services.
  return {};
}

std::vector<int> publishedPorts(const std::vector<ServiceFacts>& services)
{
  std::vector<int> ports;
  for (const auto& s : services) {
    for (int p : s.hostPorts) {
      // A port published by two services is listed once, where it first appears.
      if (std::ranges::find(ports, p) == ports.end()) {
        ports.push_back(p);
      }
    }
  }
  return ports;
}

std::string publisherOf(const std::vector<ServiceFacts>& services, int port)
{
  // When two services publish the same port, the first in file order wins; "" means none does.
  for (const auto& s : services) {
    if (std::ranges::find(s.hostPorts, port) != s.hostPorts.end()) {
      return s.name;
    }
  }
  return "";
}

} // namespace doctor
