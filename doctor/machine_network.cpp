#include "doctor/checks.hpp"

#include "util/text.hpp"

#include <arpa/inet.h>

#include <future>

namespace doctor {

namespace {

constexpr auto kClockWarn = std::chrono::seconds(60);
constexpr auto kClockFail = std::chrono::minutes(5);

// "scheme://user:secret@host:port" becomes "scheme://***@host:port".
std::string maskCredentials(const std::string& value)
{
  const auto scheme = value.find("://");
  const auto start = scheme == std::string::npos ? 0 : scheme + 3;
  const auto at = value.find('@', start);
  const auto slash = value.find('/', start);
  if (at == std::string::npos || (slash != std::string::npos && slash < at)) {
    return value;
  }
  return value.substr(0, start) + "***" + value.substr(at);
}

bool isIPv4(std::string_view text)
{
  const std::string s(util::trimSpace(text));
  in_addr addr{};
  return ::inet_pton(AF_INET, s.c_str(), &addr) == 1;
}

std::string seconds(std::chrono::system_clock::duration d)
{
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
}

} // namespace

std::vector<std::string> proxySettings(const util::Environment& env)
{
  std::vector<std::string> lines;
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY",
                           "all_proxy", "NO_PROXY", "no_proxy"}) {
    if (auto value = env.get(name); value && !value->empty()) {
      lines.push_back(std::string(name) + "=" + maskCredentials(*value));
    }
  }
  return lines;
}

std::vector<Finding> checkNetwork(const Doctor& d, std::optional<InstallKind> kind)
{
  // Side by side: each request waits for its own answer, and none may take longer than
  // `kNetworkLimit`.
  const auto get = [&d](std::string url) {
    return std::async(std::launch::async, [&d, url = std::move(url)] {
      util::HttpRequest request;
      request.url = url;
      request.timeout = kNetworkLimit;
      return d.sys.http(request);
    });
  };
  const std::string providerUrl(d.settings.providerApiUrl);
  auto provider = get(providerUrl);
  std::vector<std::future<util::Result<util::HttpResponse>>> echoes;
  for (auto url : d.settings.ipEchoUrls) {
    echoes.push_back(get(std::string(url)));
  }

  std::vector<Finding> findings;
  const auto answer = provider.get();
  auto proxies = proxySettings(d.sys.env);
  if (proxies.empty()) {
    proxies.push_back("no proxy variables set");
  }
  Finding reach;
  if (answer) {
    reach = ok("network.provider", "the provider's API " + providerUrl + " answers (HTTP "
                                       + std::to_string(answer->status) + ")");
  } else {
    const std::string summary =
        "the provider's API " + providerUrl + " is not reachable: " + answer.error().message;
    const std::string next =
        "check the network, proxy and firewall settings for HTTPS to " + providerUrl;
    if (kind == InstallKind::privateNetwork) {
      reach = failed("network.provider", summary, next);
    } else {
      reach = warn("network.provider", summary + " (a private-network install needs it)", next);
    }
  }
  reach.details = proxies;
  findings.push_back(std::move(reach));

  int answered = 0;
  std::vector<std::string> echoDetails;
  for (std::size_t i = 0; i < echoes.size(); ++i) {
    const std::string url(d.settings.ipEchoUrls[i]);
    const auto r = echoes[i].get();
    if (!r) {
      echoDetails.push_back(url + ": " + r.error().message);
    } else if (r->status != 200 || !isIPv4(r->body)) {
      echoDetails.push_back(url + ": HTTP " + std::to_string(r->status)
                            + (r->status == 200 ? ", not an IPv4 address" : ""));
    } else {
      ++answered;
      echoDetails.push_back(url + ": answers");
    }
  }
  Finding echo =
      answered > 0
          ? ok("network.echo", std::to_string(answered) + " of " + std::to_string(echoes.size())
                                   + " public address services answer")
          : warn("network.echo", "no public address service answers",
                 "set SERVER_IP in the install's .env to choose the address yourself");
  echo.details = std::move(echoDetails);
  findings.push_back(std::move(echo));

  if (!answer || !answer->date) {
    findings.push_back(skipped("network.clock", answer ? "the provider sent no Date header"
                                                       : "the provider did not answer"));
  } else {
    const auto skew = d.probes.wallClock() - *answer->date;
    const auto size = skew < skew.zero() ? -skew : skew;
    const std::string text = "this clock is " + seconds(size)
                             + (skew < skew.zero() ? " behind" : " ahead of") + " the provider's";
    const std::string next = "turn on automatic date and time (network time)";
    if (size > kClockFail) {
      findings.push_back(failed("network.clock", text + ": certificates will be refused", next));
    } else if (size > kClockWarn) {
      findings.push_back(warn("network.clock", text, next));
    } else {
      findings.push_back(ok("network.clock",
                            "this clock agrees with the provider's (" + seconds(size) + " apart)"));
    }
  }
  return findings;
}

} // namespace doctor
