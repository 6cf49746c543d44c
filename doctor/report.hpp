#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace doctor {

enum class Verdict { ok, warn, fail, skipped };

// The more serious of two verdicts: fail over warn over ok and skipped.
Verdict worse(Verdict a, Verdict b);

// "ok", "warn", "fail", "skipped".
std::string_view verdictName(Verdict verdict);

// The outcome of one check.
struct Finding
{
  std::string id; // stable, dotted: "machine.docker", "install.env", ...
  Verdict verdict = Verdict::ok;
  std::string summary;              // one line
  std::vector<std::string> details; // further lines: numbers, names, log tails
  std::string next;                 // the suggested next step; empty when there is none
};

struct Report
{
  std::vector<Finding> findings;
};

Finding ok(std::string id, std::string summary);
Finding warn(std::string id, std::string summary, std::string next = {});
Finding failed(std::string id, std::string summary, std::string next = {});
Finding skipped(std::string id, std::string why);

// Removes the detail lines that only repeat `finding.summary`.
void dropRepeatedSummary(Finding& finding);

// 1 when a finding failed, 0 otherwise: warnings and skipped checks do not fail a run.
int exitStatus(const Report& report);

enum class Style { plain, terminal };

// The report for a person: one line per check led by its verdict, its details and next step
// indented below, and a closing count. `Style::terminal` adds colour and symbols.
std::string renderText(const Report& report, Style style);

// The report as one JSON document: {"version", "status", "checks": [{"id", "status",
// "finding", "details", "next"}]}, ending in a newline.
std::string renderJson(const Report& report, std::string_view version);

} // namespace doctor
