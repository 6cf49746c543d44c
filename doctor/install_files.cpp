/*
 * Inspects the files of an install directory: whether it looks like an install, what its .env
 * holds and which compose file it runs. checkEnvFile parses .env with config::parseDotenv and
 * counts each installer-written key of config::kEnvKeys. It reports the host of S3_PUBLIC_URL
 * through its out parameter and judges the file's owner and mode. checkComposeFile lists every
 * compose file name present, sets the install kind from whether a kelvane-webserver service
 * exists, and compares the text with this build's bundle.
 */
#include "doctor/checks.hpp"

#include "config/bundle_files.hpp"
#include "config/dotenv.hpp"
#include "config/env_keys.hpp"
#include "util/file.hpp"
#include "util/path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>

namespace doctor {

namespace {

bool isOurs(std::string_view compose)
{
  // The project line must be a whole line, either the first line or one after a newline; trailing
  // spaces or a "\r" before the newline prevent a match.
  return compose.find("\nname: private-kelvane-lite\n") != std::string_view::npos
         || compose.starts_with("name: private-kelvane-lite\n");
}

std::string octal(mode_t mode)
{
  char text[8];
  // Keeps only the permission bits: a regular file's mode 0100600 gives "0600".
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string joinNames(const std::vector<std::string>& names)
{
  std::string out;
  for (const auto& n : names) {
    // {"A", "B"} gives "A, B".
    out += (out.empty() ? "" : ", ") + n;
  }
  return out;
}

// The host of "scheme://host[:port][/...]", or "".
std::string hostOf(std::string_view url)
{
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) {
    return "";
  }
  url.remove_prefix(scheme + 3);
  return std::string(url.substr(0, url.find_first_of(":/")));
}

} // namespace

bool looksLikeInstall(const std::string& dir)
{
  struct stat st{};
  // .env only has to exist here; its type is checked by checkEnvFile.
  if (::stat(util::joinPath(dir, ".env").c_str(), &st) != 0) {
    return false;
  }
  auto compose = util::readWholeFile(util::joinPath(dir, "docker-compose.yml"));
  return compose && isOurs(*compose);
}

Finding checkEnvFile(const std::string& dir, std::string& dnsName)
{
  const std::string id = "install.env";
  const std::string path = util::joinPath(dir, ".env");
  struct stat st{};
  // stat follows symbolic links, so a link to a regular file passes as one.
  if (::stat(path.c_str(), &st) != 0) {
    return failed(id, ".env: " + util::errnoText(errno),
                  "run kelvane-installer and choose " + dir + " as the install directory");
  }
  if (!S_ISREG(st.st_mode)) {
    return failed(id, ".env is not a regular file", "replace it by running kelvane-installer");
  }
  auto text = util::readWholeFile(path);
  if (!text) {
    return failed(id, ".env cannot be read: " + text.error().message,
                  "check the owner and mode of " + path);
  }
  // Read as docker compose and the installer's loader read it, so a key written in any of
  // their line forms counts, and a file they would refuse is reported as such.
  const auto pairs = config::parseDotenv(*text);
  if (!pairs) {
    return failed(id, ".env cannot be read as a settings file: " + pairs.error().message,
                  "correct that line of " + path
                      + ", or move .env aside and run kelvane-installer");
  }
  std::map<std::string_view, int> count;
  std::map<std::string_view, bool> empty;
  for (const auto& [name, value] : *pairs) {
    // Keys absent from kEnvKeys, and byHand keys, are ignored.
    for (const auto& key : config::kEnvKeys) {
      if (key.name != name || key.value == config::EnvValue::byHand) {
        continue;
      }
      ++count[key.name];
      // Holds the emptiness of the last line for a key, in line with the last line winning.
      // dnsName likewise takes the last S3_PUBLIC_URL and keeps its prior value when that key is
      // absent.
      empty[key.name] = value.empty();
      if (key.name == "S3_PUBLIC_URL") {
        dnsName = hostOf(value);
      }
    }
  }
  std::vector<std::string> missing, blank, repeated;
  for (const auto& entry : config::kEnvKeys) {
    const std::string_view key = entry.name;
    if (entry.value == config::EnvValue::byHand) {
      continue; // never written by the installer
    }
    // operator[] inserts a zero count for a key never seen, so 0 means the key is missing.
    if (count[key] == 0) {
      missing.emplace_back(key);
    } else if (empty[key]) {
      blank.emplace_back(key);
    }
    if (count[key] > 1) {
      repeated.emplace_back(key);
    }
  }

  Finding f = ok(id, ".env holds every key, each once, mode " + octal(st.st_mode));
  auto note = [&f](Verdict v, std::string line, std::string next) {
    // The first problem of the most serious kind names the finding.
    if (v != f.verdict && worse(f.verdict, v) == v) {
      f.verdict = v;
      f.summary = line;
    }
    f.details.push_back(line);
    if (!next.empty()) {
      // Unlike the summary, the hints accumulate, joined by "; ".
      f.next += (f.next.empty() ? "" : "; ") + next;
    }
  };
  const std::string rerun = "run kelvane-installer again on " + dir;
  if (!missing.empty()) {
    note(Verdict::fail, "missing keys: " + joinNames(missing), rerun);
  }
  if (!blank.empty()) {
    // The rerun hint is given once: with the missing keys when there are any, otherwise here.
    note(Verdict::fail, "empty keys: " + joinNames(blank), missing.empty() ? rerun : "");
  }
  if (!repeated.empty()) {
    note(Verdict::warn, "keys set more than once (the last line wins): " + joinNames(repeated),
         "remove the extra lines from .env");
  }
  // The owner is compared with the effective user id of this process.
  if (st.st_uid != ::geteuid()) {
    note(Verdict::warn, ".env is owned by user id " + std::to_string(st.st_uid) + ", not by you",
         "sudo chown $USER " + path);
  }
  // Any group or other bit warns; mode 0640 does, 0600 does not.
  if ((st.st_mode & 077) != 0) {
    note(Verdict::warn, ".env has mode " + octal(st.st_mode) + ": other users can read its secrets",
         "chmod 600 " + path);
  }
  dropRepeatedSummary(f);
  return f;
}

Finding checkComposeFile(const std::string& dir, std::optional<InstallKind>& kind,
                         std::vector<ServiceFacts>& services)
{
  const std::string id = "install.compose";
  std::vector<std::string> present;
  // The names docker compose looks for, in its order of preference, and the installer's
  // second bundle file, which a finished install no longer has.
  for (const char* name : {"compose.yaml", "compose.yml", "docker-compose.yaml",
                           "docker-compose.yml", "docker-compose-local.yml"}) {
    struct stat st{};
    if (::stat(util::joinPath(dir, name).c_str(), &st) == 0) {
      present.emplace_back(name);
    }
  }
  // docker-compose.yml is required even when another compose name is present.
  if (std::ranges::find(present, "docker-compose.yml") == present.end()) {
    return failed(id, "no docker-compose.yml", "run kelvane-installer again on " + dir);
  }
  auto text = util::readWholeFile(util::joinPath(dir, "docker-compose.yml"));
  if (!text) {
    return failed(id, "docker-compose.yml cannot be read: " + text.error().message);
  }
  services = scanCompose(*text);
  const bool hasWebserver =
      std::ranges::find(services, "kelvane-webserver", &ServiceFacts::name) != services.end();
  // The kind is set before the ownership test and cleared if the file is not ours, so callers then
  // see no kind.
  kind = hasWebserver ? InstallKind::privateNetwork : InstallKind::local;
  const std::string kindText = std::string(kindName(*kind));
  if (!isOurs(*text)) {
    kind.reset();
    return failed(id, "docker-compose.yml is not one of ours (no project private-kelvane-lite)");
  }
  Finding f = ok(id, "one compose file: a " + kindText + " install");
  // Any second file, docker-compose-local.yml included, turns the finding into a failure and
  // replaces the ok summary.
  if (present.size() > 1) {
    f = failed(id, "more than one compose file: " + joinNames(present),
               "keep docker-compose.yml only; docker compose may read another file first");
  }
  bool same = false;
  for (const auto& file : config::bundleFiles()) {
    // A byte-for-byte comparison with the bundle entry at bundlePathFor(kind). Only a detail line
    // depends on it, not the verdict.
    same = same || (file.path == bundlePathFor(*kind) && file.data == *text);
  }
  f.details.push_back(same ? "the same text as this build's bundle"
                           : "differs from this build's bundle (hand edits, the test flavour, or "
                             "another version)");
  return f;
}

} // namespace doctor
