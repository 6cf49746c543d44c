#pragma once

#include <string>
#include <vector>

namespace testing_zip {

// One member of a test archive. A `name` ending in "/" becomes a directory entry.
struct ZipMember
{
  std::string name;
  std::string content;
};

enum class Compression { stored, deflated };

// A zip archive holding `members` in this order, built in memory with libzip. Aborts the
// test binary when libzip refuses (a fixture bug, not a case under test).
std::string buildZip(const std::vector<ZipMember>& members,
                     Compression compression = Compression::deflated);

} // namespace testing_zip
