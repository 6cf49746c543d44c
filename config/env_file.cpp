// PENDING: replaced by the .env editor work.
#include "config/env_file.hpp"
namespace config {
std::string applyEnvSetting(std::string_view, std::string_view, std::string_view, Override) { return {}; }
std::expected<void, EnvFileError> updateEnvFile(const std::string&, std::string_view, std::string_view, Override)
{
  return std::unexpected(EnvFileError{EnvFileFailure::open, util::Error{"not built yet"}});
}
util::StepResult<> updateEnvFileOrStop(util::Console&, const std::string&, std::string_view, std::string_view, Override) { return util::stop(); }
} // namespace config
