#include "doctor/report.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace doctor {

std::string_view verdictName(Verdict verdict)
{
  switch (verdict) {
  case Verdict::ok:
    return "ok";
  case Verdict::warn:
    return "warn";
  case Verdict::fail:
    return "fail";
  case Verdict::skipped:
    return "skipped";
  }
  return "?";
}

Verdict worse(Verdict a, Verdict b)
{
  auto rank = [](Verdict v) { return v == Verdict::fail ? 2 : v == Verdict::warn ? 1 : 0; };
  return rank(b) > rank(a) ? b : a;
}

Finding ok(std::string id, std::string summary)
{
  return Finding{std::move(id), Verdict::ok, std::move(summary), {}, {}};
}

Finding warn(std::string id, std::string summary, std::string next)
{
  return Finding{std::move(id), Verdict::warn, std::move(summary), {}, std::move(next)};
}

Finding failed(std::string id, std::string summary, std::string next)
{
  return Finding{std::move(id), Verdict::fail, std::move(summary), {}, std::move(next)};
}

Finding skipped(std::string id, std::string why)
{
  return Finding{std::move(id), Verdict::skipped, std::move(why), {}, {}};
}

void dropRepeatedSummary(Finding& finding)
{
  std::erase(finding.details, finding.summary);
}

int exitStatus(const Report& report)
{
  const bool anyFailed = std::ranges::any_of(
      report.findings, [](const Finding& f) { return f.verdict == Verdict::fail; });
  return anyFailed ? 1 : 0;
}

namespace {

std::string_view label(Verdict verdict, Style style)
{
  if (style == Style::plain) {
    switch (verdict) {
    case Verdict::ok:
      return "[ok]  ";
    case Verdict::warn:
      return "[warn]";
    case Verdict::fail:
      return "[FAIL]";
    case Verdict::skipped:
      return "[skip]";
    }
  }
  switch (verdict) {
  case Verdict::ok:
    return "\033[32m✔\033[0m";
  case Verdict::warn:
    return "\033[33m!\033[0m";
  case Verdict::fail:
    return "\033[31m✘\033[0m";
  case Verdict::skipped:
    return "\033[2m-\033[0m";
  }
  return "?";
}

} // namespace

std::string renderText(const Report& report, Style style)
{
  std::string text;
  int counts[4] = {0, 0, 0, 0};
  const std::string indent = style == Style::plain ? "       " : "  ";
  for (const auto& f : report.findings) {
    ++counts[static_cast<int>(f.verdict)];
    text += std::string(label(f.verdict, style)) + " " + f.id + ": " + f.summary + "\n";
    for (const auto& line : f.details) {
      text += indent + line + "\n";
    }
    if (!f.next.empty()) {
      text += indent + "next: " + f.next + "\n";
    }
  }
  text += "\n" + std::to_string(counts[0]) + " ok, " + std::to_string(counts[1]) + " warning(s), "
          + std::to_string(counts[2]) + " failed, " + std::to_string(counts[3]) + " skipped\n";
  return text;
}

std::string renderJson(const Report& report, std::string_view version)
{
  auto checks = nlohmann::json::array();
  for (const auto& f : report.findings) {
    checks.push_back({{"id", f.id},
                      {"status", verdictName(f.verdict)},
                      {"finding", f.summary},
                      {"details", f.details},
                      {"next", f.next}});
  }
  const nlohmann::json doc{{"version", version},
                           {"status", exitStatus(report) == 0 ? "ok" : "fail"},
                           {"checks", checks}};
  // Replacement instead of an exception: a log line in a detail may hold any bytes.
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

} // namespace doctor
