#pragma once

#include "config/env_file.hpp"

#include <array>
#include <cstddef>
#include <string_view>

namespace config {

// What a key of .env holds.
enum class EnvValue {
  providerUrl, // the provider's default API base URL, a build setting
  s3Url,       // kLocalS3PublicURL, or https://<label>.<provider domain>:7001
  hex,         // `length` lower-case hexadecimal characters
  base64,      // `length` characters of standard Base64 with padding
  byHand,      // set by the administrator; the installer reads it and never writes it
};

// Whether the compose files take the key from .env through a "${KEY}" reference.
enum class ComposeUse { no, yes };

struct EnvKey
{
  std::string_view name;
  EnvValue value;
  std::size_t length; // of a hex or base64 value; 0 for the others
  Override override;  // how the installer writes it; `no` for a key it never writes
  ComposeUse compose;
};

// Every key of .env that the installer or its stack reads, in the order in which a run first
// writes them; the credentials among them are drawn and written in this order. Any other key of
// a .env file is left to the administrator and never loaded into the installer's environment.
inline constexpr std::array<EnvKey, 11> kEnvKeys = {{
    {"DNS_PROVIDER_URL", EnvValue::providerUrl, 0, Override::yes, ComposeUse::no},
    {"S3_PUBLIC_URL", EnvValue::s3Url, 0, Override::yes, ComposeUse::yes},
    {"JHIPSTER_REGISTRY_PASSWORD", EnvValue::hex, 16, Override::yes, ComposeUse::yes},
    {"ELASTIC_PASSWORD", EnvValue::hex, 16, Override::no, ComposeUse::yes},
    {"POSTGRES_PASSWORD", EnvValue::hex, 16, Override::no, ComposeUse::yes},
    {"RABBITMQ_PASSWORD", EnvValue::hex, 16, Override::yes, ComposeUse::yes},
    {"MINIO_ROOT_PASSWORD", EnvValue::hex, 16, Override::yes, ComposeUse::yes},
    {"MINIO_ACCESS_KEY", EnvValue::hex, 20, Override::yes, ComposeUse::yes},
    {"MINIO_SECRET_KEY", EnvValue::hex, 40, Override::yes, ComposeUse::yes},
    {"JWT_BASE64_SECRET", EnvValue::base64, 88, Override::yes, ComposeUse::yes},
    {"SERVER_IP", EnvValue::byHand, 0, Override::no, ComposeUse::no},
}};

// S3_PUBLIC_URL of a local install: object storage published on the loopback address.
inline constexpr std::string_view kLocalS3PublicURL = "http://127.0.0.1:7000";

// True when `name` is a key of kEnvKeys.
constexpr bool isEnvKey(std::string_view name)
{
  for (const auto& key : kEnvKeys) {
    if (key.name == name) {
      return true;
    }
  }
  return false;
}

// True when `name` is a key of kEnvKeys that the compose files take.
constexpr bool isComposeKey(std::string_view name)
{
  for (const auto& key : kEnvKeys) {
    if (key.name == name) {
      return key.compose == ComposeUse::yes;
    }
  }
  return false;
}

} // namespace config
