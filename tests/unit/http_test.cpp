/*
 * Tests util::curlHttpClient against a local tls_server.py helper, started once for the whole
 * suite. The helper runs an HTTPS server with scripted paths behind a throwaway CA, a plain HTTP
 * server that also acts as a proxy, and a port that never answers. The fixture reads the ports and
 * CA path from the helper's first output line, and every test is skipped if python3 or openssl is
 * missing or the helper fails to start. Each test sets the certificate and proxy variables it
 * needs through ScopedEnv, which restores them afterwards. The tests cover trust, redirect policy,
 * loopback proxy bypass, time and speed limits, body caps, resending on kept connections, and
 * requestDNSRecord's refusal of redirects.
 */
#include "provisioning/provider_client.hpp"
#include "util/http.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Lowers ASCII letters only, so "timeout" can be matched whatever case curl's text uses.
std::string toLowerAscii(std::string s)
{
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return s;
}

bool onPath(const char* tool)
{
  const std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
  // The shell's "command -v" succeeds only when the tool is found, and system then returns 0.
  return std::system(probe.c_str()) == 0;
}

// Restores an environment variable when the scope ends.
class ScopedEnv
{
public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name)
  {
    // The value is copied because a later setenv may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    // A nullopt value unsets the variable for the scope, rather than setting it to "".
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv()
  {
    // A variable that was unset before is unset again, rather than being left at the test's value.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Copying is disabled, since two copies would each restore the variable at scope end.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  // Only the pointer is kept, so the name must outlive the object; every caller here passes a
  // literal.
  const char* name_;
  std::optional<std::string> old_;
};

// One tests/unit/tls_server.py for the whole suite: a throwaway CA and an HTTPS server on
// 127.0.0.1 that serves scripted paths, a plain HTTP server that answers everything (and so
// serves as a proxy too) and a port that never speaks. It ends when its standard input is
// closed.
class CurlHttpClient : public testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    // A failure here only records skipReason, and SetUp then skips each test with it, so the suite
    // does not fail on a machine without the tools.
    if (!onPath("python3") || !onPath("openssl")) {
      skipReason = "python3 and openssl are needed for the local HTTPS server";
      return;
    }
    std::string tmpl = (fs::temp_directory_path() / "kelvane-http-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in tmpl's own buffer, which is why data() is passed.
    if (::mkdtemp(tmpl.data()) == nullptr) {
      skipReason = "no scratch directory";
      return;
    }
    scratch = tmpl;
    startServer();
  }

  static void startServer()
  {
    // The child reads from toChild[0] as its stdin and writes to fromChild[1] as its stdout. The
    // parent keeps toChild[1] open, and closing it in teardown ends the server.
    int toChild[2];
    int fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) {
      skipReason = "pipe failed";
      return;
    }
    // The helper script is looked up next to this source file, through __FILE__.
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
    // fdopen turns the pipe into a FILE for fgets; fclose closes fromChild[0] as well.
    FILE* out = ::fdopen(fromChild[0], "r");
    char line[4096] = "";
    // If exec failed, the child's _exit(127) leaves the pipe empty, so fgets reads end of file.
    if (std::fgets(line, sizeof line, out) == nullptr) {
      skipReason = "the HTTPS server did not start";
      std::fclose(out);
      return;
    }
    std::fclose(out);
    char ca[4000] = "";
    // The expected line is "port ca-path plain-port silent-port". %3999s keeps the path within
    // ca's 4000 bytes.
    if (std::sscanf(line, "%d %3999s %d %d", &port, ca, &plainPort, &silentPort) != 4) {
      skipReason = std::string("unexpected server line: ") + line;
      return;
    }
    caFile = ca;
  }

  static void TearDownTestSuite()
  {
    // Closing stdin asks the server to end, and SIGTERM with waitpid makes sure it is gone.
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
  inline static int plainPort = 0;
  inline static int silentPort = 0;
  inline static std::string caFile;

  // Each test gets a client of its own.
  util::HttpClient client = util::curlHttpClient();
  // Loopback traffic never goes through a proxy of the machine running the tests.
  ScopedEnv noProxy{"NO_PROXY", std::string("127.0.0.1")};
  ScopedEnv noProxyLower{"no_proxy", std::string("127.0.0.1")};
  // SSL_CERT_DIR is unset, so trust comes only from what each test sets.
  ScopedEnv certDir{"SSL_CERT_DIR", std::nullopt};
};

TEST_F(CurlHttpClient, VerifiesTheServerAgainstTheCertFileFromTheEnvironment)
{
  {
    // Trust is scoped to this block, so the request after it runs without the CA.
    ScopedEnv trust("SSL_CERT_FILE", caFile);
    const auto r = get("/ok");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "hello");
    EXPECT_FALSE(r->bodyError);
  }
  ScopedEnv noTrust("SSL_CERT_FILE", std::nullopt);
  // With no CA file, the throwaway CA is unknown, and the error text mentions "certificate".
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

  // /loop redirects without end, and the request must fail instead of looping.
  EXPECT_FALSE(get("/loop")) << "an endless redirect is no response";
  const auto toFile = get("/tofile");
  ASSERT_FALSE(toFile) << "a redirect to a file: URL must not be followed";
  EXPECT_EQ(toFile.error().message, "refused to follow a redirect to a file: URL");

  util::HttpRequest file;
  file.url = "file:///etc/hostname";
  // A file: URL given directly is refused as well, not only one reached by redirect.
  EXPECT_FALSE(client(file));
}

// The Date of the answer itself, not of a redirect on the way (which here says 1994).
TEST_F(CurlHttpClient, DateIsTheLastResponses)
{
  ScopedEnv trust("SSL_CERT_FILE", caFile);
  const auto dated = get("/olddate");
  ASSERT_TRUE(dated) << dated.error().message;
  ASSERT_TRUE(dated->date);
  const auto apart = std::chrono::system_clock::now() - *dated->date;
  // The absolute difference is taken, so a server clock slightly ahead or behind both pass within
  // one minute.
  EXPECT_LT(apart < apart.zero() ? -apart : apart, std::chrono::minutes(1));
}

TEST_F(CurlHttpClient, RequestStartedOnHttpsIsNeverRedirectedToHttp)
{
  ScopedEnv trust("SSL_CERT_FILE", caFile);
  // /tohttp leads to the plain server, which would answer 200.
  const auto r = get("/tohttp");
  ASSERT_FALSE(r) << "followed to http: status " << r->status << ", body " << r->body;
  EXPECT_EQ(r.error().message, "refused to follow a redirect from HTTPS to plain HTTP");
}

TEST_F(CurlHttpClient, RefusedRedirectIsAnErrorInsteadOfAnAnswer)
{
  ScopedEnv trust("SSL_CERT_FILE", caFile);
  util::HttpRequest req;
  req.method = "POST";
  // /moved answers with a 307 to a path that echoes the request, so a followed POST keeps its
  // method and body.
  req.url = url("/moved/request-dns");
  req.body = "{}";
  req.timeout = 10s;

  req.redirects = util::Redirects::follow;
  const auto followed = client(req);
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_TRUE(followed->body.starts_with("method=POST")) << followed->body;

  req.redirects = util::Redirects::refuse;
  const auto refused = client(req);
  // With refuse, the 3xx is turned into an error that names the status, not returned as an answer.
  ASSERT_FALSE(refused) << "status " << refused->status;
  EXPECT_EQ(refused.error().message,
            "the server answered with a redirect (HTTP 307), which this request does not follow");

  // The provider's record request is the one that refuses: a 3xx there would otherwise read as
  // the record created.
  const auto recorded =
      provisioning::requestDNSRecord(client, url("/moved"), "office-kq07", "192.0.2.20");
  ASSERT_FALSE(recorded) << "a redirected record request counted as done";
  EXPECT_NE(recorded.error().message.find("redirect"), std::string::npos);
}

TEST_F(CurlHttpClient, FreshConnectionRequestIsNeverSentTwice)
{
  ScopedEnv trust("SSL_CERT_FILE", caFile);
  // Reads from /count/hangup how many requests /hangup has received, or -1 if that fails.
  const auto hits = [this] {
    const auto r = get("/count/hangup");
    return r ? std::stoi(r->body) : -1;
  };
  // /hangup takes the request and closes the connection unanswered. Over a connection kept from
  // an earlier request, curl takes that for a stale connection and sends the request again.
  const struct
  {
    util::Connection connection;
    int sent;
  } cases[] = {{util::Connection::reuse, 2}, {util::Connection::fresh, 1}};
  // Each case first leaves a kept connection. With reuse, the unanswered POST is counted twice,
  // and with fresh it is counted once.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    ASSERT_TRUE(get("/ok")); // leaves a kept connection
    const int before = hits();
    util::HttpRequest req;
    req.method = "POST";
    req.url = url("/hangup");
    req.body = "{}";
    req.timeout = 10s;
    req.connection = c.connection;
    // The POST fails in both cases, since /hangup never answers.
    EXPECT_FALSE(client(req));
    EXPECT_EQ(hits() - before, c.sent);
  }
}

TEST_F(CurlHttpClient, LoopbackIsReachedDirectlyWhateverTheProxySettings)
{
  // The plain server is the proxy as well as the target. Its reply is the request line it saw,
  // which shows whether the request went through the proxy.
  const auto proxy = "http://127.0.0.1:" + std::to_string(plainPort);
  const auto target = "127.0.0.1:" + std::to_string(plainPort);
  const auto named = "localhost:" + std::to_string(plainPort);
  struct Case
  {
    std::string url;
    std::optional<std::string> noProxy;
    std::string expected; // the request line the plain server saw; empty for no response
  };
  // The plain server answers with the request line it received: a proxy gets the whole URL.
  const Case cases[] = {
      {"http://" + target + "/x", std::nullopt, "plain GET /x HTTP/1.1"},
      {"http://" + target + "/x", "", "plain GET /x HTTP/1.1"},
      {"http://" + target + "/x", "example.test", "plain GET /x HTTP/1.1"},
      {"http://" + named + "/x", std::nullopt, "plain GET /x HTTP/1.1"},
      {"http://proxied.test/x", std::nullopt, "plain GET http://proxied.test/x HTTP/1.1"},
      {"http://proxied.test/x", "example.test,.other.test",
       "plain GET http://proxied.test/x HTTP/1.1"},
      {"http://proxied.test/x", "proxied.test", ""},
      {"http://proxied.test/x", "*", ""},
  };
  ScopedEnv httpProxy("http_proxy", proxy);
  // NO_PROXY is unset so that the lowercase no_proxy of each case alone decides.
  ScopedEnv upper("NO_PROXY", std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " no_proxy=" + c.noProxy.value_or("(unset)"));
    // Set inside the loop, so each case starts from its own no_proxy and the previous value is
    // restored after it.
    ScopedEnv lower("no_proxy", c.noProxy);
    util::HttpRequest req;
    req.url = c.url;
    req.timeout = 10s;
    const auto r = client(req);
    if (c.expected.empty()) {
      // When no_proxy matches proxied.test, the client tries to reach it directly, and that name
      // does not resolve.
      EXPECT_FALSE(r) << "reached " << r->body; // proxied.test does not resolve
    } else {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->body, c.expected);
    }
  }
}

TEST_F(CurlHttpClient, BodyCutShortKeepsStatusAndPartialBody)
{
  ScopedEnv trust("SSL_CERT_FILE", caFile);
  // /short sends ten bytes and then cuts the body. The response keeps the status and those bytes,
  // and the cut is reported in bodyError.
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
  // The 300 ms total limit ends the exchange long before the server's own 30 s.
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
  const Case cases[] = {
      {"POST", R"({"a":1})"}, {"POST", std::string(2 << 20, 'x')}, {"PUT", "put body"}};
  for (const auto& c : cases) {
    util::HttpRequest req;
    req.method = c.method;
    req.url = url("/echo");
    req.headers = {"Content-Type: application/json"};
    req.body = c.body;
    req.timeout = 30s;
    const auto r = client(req);
    ASSERT_TRUE(r) << r.error().message;
    // The echo is the request head, a blank line, then the body as received.
    const auto split = r->body.find("\n\n");
    ASSERT_NE(split, std::string::npos);
    const auto head = r->body.substr(0, split);
    EXPECT_TRUE(head.starts_with("method=" + c.method)) << head;
    EXPECT_NE(head.find("Content-Type: application/json"), std::string::npos) << head;
    EXPECT_EQ(head.find("Expect:"), std::string::npos) << head;
    EXPECT_EQ(r->body.substr(split + 2), c.body);
  }
}

TEST_F(CurlHttpClient, ConnectTimeLimitEndsAHandshakeThatNeverComes)
{
  ScopedEnv trust("SSL_CERT_FILE", caFile);
  util::HttpRequest req;
  req.url = "https://127.0.0.1:" + std::to_string(silentPort) + "/";
  req.timeout = 20s;
  // The silent port accepts but never completes TLS. The 300 ms connect limit must end it well
  // inside the 20 s total, and the 10 s bound checks that.
  req.connectTimeout = 300ms;
  const auto started = std::chrono::steady_clock::now();
  const auto r = client(req);
  ASSERT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << r.error().message;
  EXPECT_NE(toLowerAscii(r.error().message).find("timeout"), std::string::npos)
      << r.error().message;
}

TEST_F(CurlHttpClient, LowSpeedLimitEndsAStalledExchange)
{
  ScopedEnv trust("SSL_CERT_FILE", caFile);
  util::HttpRequest req;
  req.timeout = 20s;
  // Less than one byte per second over a one-second window counts as stalled.
  req.lowSpeed = util::LowSpeedLimit{.bytesPerSecond = 1, .window = 1s};

  req.url = url("/hang"); // nothing after the request
  // With no response at all, the stall is an error for the whole request.
  const auto silent = client(req);
  ASSERT_FALSE(silent);
  EXPECT_NE(silent.error().message.find("too slow"), std::string::npos) << silent.error().message;

  req.url = url("/stall"); // headers and one byte, then nothing
  // Once the headers and one byte have arrived, the stall becomes a bodyError on a returned 200.
  const auto stalled = client(req);
  ASSERT_TRUE(stalled) << stalled.error().message;
  EXPECT_EQ(stalled->status, 200);
  EXPECT_EQ(stalled->body, "0");
  ASSERT_TRUE(stalled->bodyError);
  EXPECT_NE(stalled->bodyError->message.find("too slow"), std::string::npos)
      << stalled->bodyError->message;
}

TEST_F(CurlHttpClient, BodyPastItsCapIsABodyError)
{
  ScopedEnv trust("SSL_CERT_FILE", caFile);
  struct Case
  {
    std::size_t size;
    std::size_t cap;
    std::string error; // empty: the whole body arrives
  };
  // A body exactly at the cap arrives whole. One byte over is an error naming the cap, in bytes or
  // as "1 MiB". A cap of 0 imposes no limit.
  const Case cases[] = {
      {65536, 65536, ""},
      {65537, 65536, "response body larger than 65536 bytes"},
      {(1 << 20) + 1, 1 << 20, "response body larger than 1 MiB"},
      {100000, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, cap " + std::to_string(c.cap));
    util::HttpRequest req;
    req.url = url("/big/" + std::to_string(c.size));
    req.timeout = 20s;
    req.maxBodyBytes = c.cap;
    const auto r = client(req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    if (c.error.empty()) {
      EXPECT_FALSE(r->bodyError);
      EXPECT_EQ(r->body.size(), c.size);
    } else {
      ASSERT_TRUE(r->bodyError);
      EXPECT_EQ(r->bodyError->message, c.error);
      // Whatever was kept before the cap was hit never exceeds the cap.
      EXPECT_LE(r->body.size(), c.cap);
    }
  }
}

TEST_F(CurlHttpClient, CertDirFromTheEnvironmentAddsItsCas)
{
  // A directory of CAs is looked up by subject hash, as `openssl rehash` names the files.
  const std::string command = "openssl x509 -hash -noout -in '" + caFile + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char hash[64] = "";
  const bool read = std::fscanf(pipe, "%63s", hash) == 1;
  ::pclose(pipe);
  ASSERT_TRUE(read);
  const auto dir = scratch / "cadir";
  fs::create_directories(dir);
  // The CA is copied as "<hash>.0", the name a directory lookup expects.
  fs::copy_file(caFile, dir / (std::string(hash) + ".0"), fs::copy_options::overwrite_existing);

  // With SSL_CERT_FILE unset, the directory is the only source of trust for this request.
  ScopedEnv noFile("SSL_CERT_FILE", std::nullopt);
  ScopedEnv withDir("SSL_CERT_DIR", dir.string());
  const auto r = get("/ok");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "hello");
}

TEST_F(CurlHttpClient, UnreadableCertFileFailsTheRequestWithItsName)
{
  ScopedEnv missing("SSL_CERT_FILE", (scratch / "missing.pem").string());
  const auto r = get("/ok");
  ASSERT_FALSE(r);
  // The request fails before any connection, with a message that names the missing file.
  EXPECT_EQ(r.error().message,
            "error setting certificate file: " + (scratch / "missing.pem").string());
}

TEST_F(CurlHttpClient, NoServerIsAnErrorWithCurlsText)
{
  util::HttpRequest req;
  // Nothing answers on port 1 here, and curl's error text names the host it tried.
  req.url = "http://127.0.0.1:1/";
  const auto r = client(req);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("127.0.0.1"), std::string::npos) << r.error().message;
}

} // namespace
