#include "doctor/checks.hpp"

#include <cstdio>
#include <filesystem>

namespace doctor {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

std::string gib(std::uint64_t bytes)
{
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / kGiB);
  return text;
}

// The path itself when it exists, else its nearest existing parent: the install directory may
// not exist before an install.
std::string existingAncestor(const std::string& where)
{
  std::filesystem::path p = std::filesystem::absolute(where);
  std::error_code ec;
  while (!std::filesystem::exists(p, ec) && p.has_parent_path() && p != p.parent_path()) {
    p = p.parent_path();
  }
  return p.string();
}

} // namespace

Finding checkResources(const Doctor& d, const EngineFacts& engine, std::optional<InstallKind> kind)
{
  const std::string id = "machine.resources";
  if (!engine.answers) {
    return skipped(id, "the engine does not answer");
  }
  const InstallKind sized = kind.value_or(InstallKind::privateNetwork);
  const auto services = bundledServices(sized);
  const MemoryNeed need = memoryNeed(services);
  const std::string stack = kind ? "this " + std::string(kindName(sized)) + " install"
                                 : "a private-network install (the larger stack)";
  std::vector<std::string> details{stack + ": Java heaps " + std::to_string(need.heapsMiB)
                                   + " MiB across " + std::to_string(need.jvmServices)
                                   + " services, plus " + std::to_string(kAllowanceMiB)
                                   + " MiB for each of the " + std::to_string(need.otherServices)
                                   + " others = " + std::to_string(need.totalMiB()) + " MiB"};
  // Docker Desktop runs the engine in a virtual machine of its own size, on Linux too.
  const bool desktop = d.probes.platform == Platform::macOs
                       || engine.operatingSystem.find("Docker Desktop") != std::string::npos;
  const std::string memoryHint =
      desktop ? "raise the memory limit in Docker Desktop > Settings > Resources > Advanced"
              : "add memory to this machine or stop other containers";
  if (!engine.memoryBytes || !engine.cpus) {
    auto f = skipped(id, "the engine did not report its memory and CPUs");
    f.details = details;
    return f;
  }
  const std::uint64_t mem = *engine.memoryBytes;
  const std::string have =
      "the engine has " + gib(mem) + " and " + std::to_string(*engine.cpus) + " CPUs";
  Finding f;
  if (mem < need.heapsMiB * kMiB) {
    f = failed(id, have + "; the Java heaps alone may grow to " + gib(need.heapsMiB * kMiB),
               memoryHint);
  } else if (mem < need.totalMiB() * kMiB) {
    f = warn(id, have + "; the stack needs about " + gib(need.totalMiB() * kMiB), memoryHint);
  } else if (*engine.cpus < need.jvmServices) {
    f = warn(id,
             have + "; fewer CPUs than the " + std::to_string(need.jvmServices) + " Java services",
             desktop ? "raise the CPU limit in Docker Desktop > Settings > Resources > Advanced"
                     : "expect a slow start-up");
  } else {
    f = ok(id, have + "; enough for " + stack.substr(stack.find(' ') + 1));
  }
  f.details = std::move(details);
  return f;
}

Finding checkDisk(const Doctor& d, const std::string& where)
{
  const std::string id = "machine.disk";
  const std::string path = existingAncestor(where);
  auto free = d.probes.freeBytes(path);
  if (!free) {
    return skipped(id, "free space unknown: " + free.error().message);
  }
  const std::string have = gib(*free) + " free at " + path;
  Finding f;
  if (*free < kDiskFailGiB * kGiB) {
    f = failed(id, have, "free disk space: the stack's data and logs need room to grow");
  } else if (*free < kDiskWarnGiB * kGiB) {
    f = warn(id, have, "free disk space: the stack's data and logs need room to grow");
  } else {
    f = ok(id, have);
  }
  f.details.push_back("minimum " + std::to_string(kDiskFailGiB) + " GiB, recommended "
                      + std::to_string(kDiskWarnGiB) + " GiB");
  return f;
}

} // namespace doctor
