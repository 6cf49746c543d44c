#pragma once

#include "util/console.hpp"
#include "util/error.hpp"
#include "util/step.hpp"

#include <string>
#include <string_view>

namespace config {

// Whether an existing setting line of the key takes the new value.
enum class Override { no, yes };

enum class EnvFileFailure { open, write };

struct EnvFileError
{
  EnvFileFailure failure;
  util::Error error; // the system's error text
};

// The new content of a .env file after setting `key` to `value` in `content`, by the line rules
// of the editor: lines split at "\n" (one "\r" before it, or at the very end, dropped); a line
// of the key is one that the dotenv loader reads as the key ("key=", also with blanks before the
// key, "export" and blanks before it, or blanks before the "="); every line of the key replaced
// in its place by "key=value" when `override` is yes and kept as it is otherwise; "key=value"
// appended when no line matched; every line written back followed by exactly one "\n".
std::string applyEnvSetting(std::string_view content, std::string_view key, std::string_view value,
                            Override override);

// Sets `key` in the .env file of `baseDir`. A missing file is created with mode 0600; an existing
// one keeps its mode and owner, less the read bits of group and others (it holds secrets). The
// new content goes to a util::AtomicFile beside the file (through a symbolic link, beside its
// target), so a failure or a signal never loses the file or leaves a copy of it behind. Returns
// which stage failed and the system's error.
std::expected<void, EnvFileError> updateEnvFile(const std::string& baseDir, std::string_view key,
                                                std::string_view value, Override override);

// Step level: updateEnvFile, printing "Failed to open .env file: " or "Failed to write .env file: "
// with the error and a line end, and stopping the run with status 1 on failure.
util::StepResult<> updateEnvFileOrStop(util::Console& console, const std::string& baseDir,
                                       std::string_view key, std::string_view value,
                                       Override override);

} // namespace config
