// CPU time per HTTPS request of the installer's HTTP client (util::curlHttpClient), the first
// request of a client and the later ones. Usage: http_bench <url> <requests> [fresh]; with
// "fresh" every request gets a client of its own, as if nothing were kept between requests.
// Trust comes from SSL_CERT_FILE / SSL_CERT_DIR as in the installer. Prints one JSON object:
// {"cpu_ms": [per request...], "wall_ms": [...]}. bench/run_benchmarks.py turns it into a table.

#include "util/http.hpp"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double cpuSeconds()
{
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void printList(const char* name, const std::vector<double>& values)
{
  std::printf("\"%s\": [", name);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::printf("%s%.3f", i == 0 ? "" : ", ", values[i]);
  }
  std::printf("]");
}

} // namespace

int main(int argc, char** argv)
{
  if (argc < 3) {
    std::fprintf(stderr, "usage: http_bench <url> <requests> [fresh]\n");
    return 2;
  }
  const std::string url = argv[1];
  const int count = std::atoi(argv[2]);
  const bool fresh = argc > 3 && std::string(argv[3]) == "fresh";
  auto client = util::curlHttpClient();
  std::vector<double> cpu;
  std::vector<double> wall;
  for (int i = 0; i < count; ++i) {
    if (fresh) {
      client = util::curlHttpClient();
    }
    util::HttpRequest request;
    request.url = url;
    const double cpu0 = cpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    const auto response = client(request);
    cpu.push_back((cpuSeconds() - cpu0) * 1e3);
    wall.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0)
            .count());
    if (!response || response->status != 200) {
      std::fprintf(stderr, "request %d failed: %s\n", i,
                   response ? ("status " + std::to_string(response->status)).c_str()
                            : response.error().message.c_str());
      return 1;
    }
  }
  std::printf("{");
  printList("cpu_ms", cpu);
  std::printf(", ");
  printList("wall_ms", wall);
  std::printf("}\n");
  return 0;
}
