/*
 * Rewrites an install directory's compose files so that the server image and the "wud.tag.include"
 * label select "-test" tags. enableTestMode visits the two file names in a fixed order.
 * rewriteComposeForTest reads each whole file and applies the image rule, then the label rule.
 * Each rule is a per-line function that mapLines applies, and any line a rule does not match is
 * returned unchanged.
 */
#include "config/test_mode.hpp"

#include "util/file.hpp"
#include "util/path.hpp"
#include "util/text.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace config {

namespace {

// Appended only when the tag does not already end with it, so a second rewrite of the same file
// changes nothing more.
constexpr std::string_view kTestSuffix = "-test";

// Splits `in` at every "\n", applies `rule` to each line and joins the results with "\n"; a
// final "\n" yields a last empty line, so the join restores it.
std::string mapLines(std::string_view in, std::string (*rule)(std::string_view))
{
  std::string out;
  // The 16 spare bytes cover the "-test" suffixes the image rule may add without a reallocation.
  out.reserve(in.size() + 16);
  for (std::size_t start = 0;;) {
    const auto nl = in.find('\n', start);
    const auto end = nl == std::string_view::npos ? in.size() : nl;
    out += rule(in.substr(start, end - start));
    if (nl == std::string_view::npos) {
      return out;
    }
    out += '\n';
    start = nl + 1;
  }
}

std::string imageLineToTest(std::string_view line)
{
  // Only an "image:" line that names the server's repository is changed; any other line comes back
  // byte for byte.
  const auto trimmed = util::trimSpace(line);
  if (!trimmed.starts_with("image:")
      || trimmed.find("dravisk/kelvane:") == std::string_view::npos) {
    return std::string(line);
  }
  const auto fields = util::splitFields(trimmed);
  if (fields.size() < 2) {
    return std::string(line);
  }
  const auto reference = fields[1];
  // rfind takes the last colon, the one before the tag: "  image: a/b:1.2" keeps the indentation "
  // ", splits after "a/b" and becomes "  image: a/b:1.2-test".
  const auto colon = reference.rfind(':');
  if (colon == std::string_view::npos) {
    return std::string(line);
  }
  std::string tag(reference.substr(colon + 1));
  if (!tag.ends_with(kTestSuffix)) {
    tag += kTestSuffix;
  }
  const auto indentation = line.substr(0, line.find("image:"));
  return std::string(indentation) + "image: " + std::string(reference.substr(0, colon)) + ":" + tag;
}

std::string includeLabelToTest(std::string_view line)
{
  // A matching line is replaced whole, and only the text before its first "-" is kept, as
  // indentation.
  if (!util::trimSpace(line).starts_with("- \"wud.tag.include=")) {
    return std::string(line);
  }
  // "$$" is how a compose file writes a literal "$": a lone "$" there is refused by docker
  // compose as an invalid interpolation.
  return std::string(line.substr(0, line.find('-'))) + "- \"wud.tag.include=.*-test$$\"";
}

} // namespace

std::string rewriteKelvaneImageTagToTest(std::string_view in)
{
  return mapLines(in, imageLineToTest);
}

std::string rewriteWUDTagIncludeToTest(std::string_view in)
{
  return mapLines(in, includeLabelToTest);
}

util::Status rewriteComposeForTest(const std::string& path)
{
  KELVANE_TRY_ASSIGN(const auto compose, util::readWholeFile(path));
  const auto s = rewriteWUDTagIncludeToTest(rewriteKelvaneImageTagToTest(compose));
  return util::writeFileInPlace(path, s, 0644);
}

util::Status enableTestMode(const std::string& baseDir)
{
  for (const char* name : {"docker-compose.yml", "docker-compose-local.yml"}) {
    const auto p = util::joinPath(baseDir, name);
    struct stat st{};
    // Only a file that does not exist is skipped; any other stat failure goes on to the rewrite,
    // whose read error is then reported.
    if (::stat(p.c_str(), &st) != 0 && errno == ENOENT) {
      continue;
    }
    if (auto r = rewriteComposeForTest(p); !r) {
      return std::unexpected(util::wrap("compose rewrite failed for " + p, r.error()));
    }
  }
  return {};
}

} // namespace config
