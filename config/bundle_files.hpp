#pragma once

#include <span>
#include <string_view>

namespace config {

// One file of the deployment bundle compiled into the installer.
struct BundleFile
{
  std::string_view path; // relative to the bundle root, '/'-separated
  std::string_view data;
};

// The bundle's files, sorted lexically by `path`. The table is read-only and fixed at build
// time.
std::span<const BundleFile> bundleFiles();

} // namespace config
