#include "util/http.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool onPath(const char* tool)
{
  const std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(probe.c_str()) == 0;
}

// Restores an environment variable when the scope ends.
class ScopedEnv
{
public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name)
  {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv()
  {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  const char* name_;
  std::optional<std::string> old_;
};

// One tests/unit/tls_server.py for the whole suite: a throwaway CA and an HTTPS server on
// 127.0.0.1 that serves scripted paths. It ends when its standard input is closed.
class CurlHttpClient : public testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    if (!onPath("python3") || !onPath("openssl")) {
      skipReason = "python3 and openssl are needed for the local HTTPS server";
      return;
    }
    std::string tmpl = (fs::temp_directory_path() / "kelvane-http-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      skipReason = "no scratch directory";
      return;
    }
    scratch = tmpl;
    startServer();
  }

  static void startServer()
  {
    int toChild[2];
    int fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) {
      skipReason = "pipe failed";
      return;
    }
    const auto script = (fs::path(__FILE__).parent_path() / "tls_server.py").string();
    serverPid = ::fork();
    if (serverPid == 0) {
      ::dup2(toChild[0], STDIN_FILENO);
      ::dup2(fromChild[1], STDOUT_FILENO);
      ::close(toChild[1]);
      ::close(fromChild[0]);
      ::execlp("python3", "python3", script.c_str(), scratch.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    serverStdin = toChild[1];
    FILE* out = ::fdopen(fromChild[0], "r");
    char line[4096] = "";
    if (std::fgets(line, sizeof line, out) == nullptr) {
      skipReason = "the HTTPS server did not start";
      std::fclose(out);
      return;
    }
    std::fclose(out);
    char ca[4000] = "";
    if (std::sscanf(line, "%d %3999s", &port, ca) != 2) {
      skipReason = std::string("unexpected server line: ") + line;
      return;
    }
    caFile = ca;
  }

  static void TearDownTestSuite()
  {
    if (serverStdin >= 0) {
      ::close(serverStdin);
    }
    if (serverPid > 0) {
      ::kill(serverPid, SIGTERM);
      ::waitpid(serverPid, nullptr, 0);
    }
    if (!scratch.empty()) {
      fs::remove_all(scratch);
    }
  }

  void SetUp() override
  {
    if (!skipReason.empty()) {
      GTEST_SKIP() << skipReason;
    }
  }

  static std::string url(const std::string& path)
  {
    return "https://127.0.0.1:" + std::to_string(port) + path;
  }

  util::Result<util::HttpResponse> get(const std::string& path,
                                       std::chrono::milliseconds timeout = 10s)
  {
    util::HttpRequest req;
    req.url = url(path);
    req.timeout = timeout;
    return client(req);
  }

  inline static std::string skipReason;
  inline static fs::path scratch;
  inline static pid_t serverPid = -1;
  inline static int serverStdin = -1;
  inline static int port = 0;
  inline static std::string caFile;

  util::HttpClient client = util::curlHttpClient();
  // Loopback traffic never goes through a proxy of the machine running the tests.
  ScopedEnv noProxy{"NO_PROXY", std::string("127.0.0.1")};
  ScopedEnv noProxyLower{"no_proxy", std::string("127.0.0.1")};
  ScopedEnv certDir{"SSL_CERT_DIR", std::nullopt};
};

TEST_F(CurlHttpClient, VerifiesTheServerAgainstTheCertFileFromTheEnvironment)
{
  {
    ScopedEnv trust("SSL_CERT_FILE", caFile);
    const auto r = get("/ok");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "hello");
    EXPECT_FALSE(r->bodyError);
  }
  ScopedEnv noTrust("SSL_CERT_FILE", std::nullopt);
  const auto untrusted = get("/ok");
  ASSERT_FALSE(untrusted);
  EXPECT_NE(untrusted.error().message.find("certificate"), std::string::npos)
    << untrusted.error().message;
}

TEST_F(CurlHttpClient, FollowsRedirectsOverHttpOnly)
{
  ScopedEnv trust("SSL_CERT_FILE", caFile);
  const auto redirected = get("/redirect");
  ASSERT_TRUE(redirected) << redirected.error().message;
  EXPECT_EQ(redirected->status, 200);
  EXPECT_EQ(redirected->body, "hello");

  EXPECT_FALSE(get("/loop")) << "an endless redirect is no response";
  EXPECT_FALSE(get("/tofile")) << "a redirect to a file: URL must not be followed";

  util::HttpRequest file;
  file.url = "file:///etc/hostname";
  EXPECT_FALSE(client(file));
}

TEST_F(CurlHttpClient, BodyCutShortKeepsStatusAndPartialBody)
{
  ScopedEnv trust("SSL_CERT_FILE", caFile);
  const auto r = get("/short");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "0123456789");
  ASSERT_TRUE(r->bodyError);
  EXPECT_FALSE(r->bodyError->message.empty());
}

TEST_F(CurlHttpClient, RequestTimeLimitEndsAnExchangeThatNeverAnswers)
{
  ScopedEnv trust("SSL_CERT_FILE", caFile);
  const auto r = get("/hang", 300ms);
  ASSERT_FALSE(r);
  // The server would close after 30 s, which curl would report as an empty reply instead.
  EXPECT_NE(r.error().message.find("timed out"), std::string::npos) << r.error().message;
}

TEST_F(CurlHttpClient, SendsMethodHeadersAndBodyAsGiven)
{
  ScopedEnv trust("SSL_CERT_FILE", caFile);
  struct Case
  {
    std::string method;
    std::string body;
  };
  const Case cases[] = {{"POST", R"({"a":1})"}, {"POST", std::string(2 << 20, 'x')},
                        {"PUT", "put body"}};
  for (const auto& c : cases) {
    util::HttpRequest req;
    req.method = c.method;
    req.url = url("/echo");
    req.headers = {"Content-Type: application/json"};
    req.body = c.body;
    req.timeout = 30s;
    const auto r = client(req);
    ASSERT_TRUE(r) << r.error().message;
    const auto split = r->body.find("\n\n");
    ASSERT_NE(split, std::string::npos);
    const auto head = r->body.substr(0, split);
    EXPECT_TRUE(head.starts_with("method=" + c.method)) << head;
    EXPECT_NE(head.find("Content-Type: application/json"), std::string::npos) << head;
    EXPECT_EQ(head.find("Expect:"), std::string::npos) << head;
    EXPECT_EQ(r->body.substr(split + 2), c.body);
  }
}

TEST_F(CurlHttpClient, NoServerIsAnErrorWithCurlsText)
{
  util::HttpRequest req;
  req.url = "http://127.0.0.1:1/";
  const auto r = client(req);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("127.0.0.1"), std::string::npos) << r.error().message;
}

} // namespace
