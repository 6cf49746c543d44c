/*
 * Tests provisioning::extractCertArchive, which unpacks a zip archive built in memory by buildZip
 * into an existing certificate directory. It also tests downloadAndExtractCerts, which first
 * fetches that archive through a recording fake HTTP client. The CertArchive fixture gives each
 * case a fresh dir_ with an empty certs directory and lists the whole tree afterwards, so any file
 * written outside certs, or left behind, shows up. The cases cover modes of new and replaced
 * files, refusal of names and links that leave the directory, count and size limits checked before
 * writing, damaged entries, and how download and transport errors are passed on.
 */
#include "provisioning/provider_client.hpp"

#include "fakes.hpp"
#include "fs_fixture.hpp"
#include "zip_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <set>

namespace {

namespace fs = std::filesystem;
using fakes::RecordingHttp;
using fs_fixture::modeOf;
using fs_fixture::readFile;
using fs_fixture::writeFile;
using provisioning::downloadAndExtractCerts;
using provisioning::extractCertArchive;
using testing_zip::buildZip;
using testing_zip::Compression;
using testing_zip::ZipMember;

// A fresh directory `dir_` with an empty `dir_/certs`, under the creation mask 022.
class CertArchive : public fs_fixture::TempDirTest
{
protected:
  void SetUp() override
  {
    TempDirTest::SetUp();
    certDir = path("certs");
    fs::create_directory(certDir);
  }

  // Every path below `dir_`, relative to it.
  std::set<std::string> tree() const
  {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      // Directories are listed too, so an untouched fixture gives {"certs"}.
      out.insert(fs::relative(e.path(), dir_).string());
    }
    return out;
  }

  std::string certDir;
};

TEST_F(CertArchive, WritesCertificateAndPrivateKey)
{
  ASSERT_TRUE(
      extractCertArchive(buildZip({{"server.crt", "CERT"}, {"server.key", "KEY"}}), certDir));
  EXPECT_EQ(tree(), (std::set<std::string>{"certs", "certs/server.crt", "certs/server.key"}));
  EXPECT_EQ(readFile(certDir + "/server.crt"), "CERT");
  EXPECT_EQ(readFile(certDir + "/server.key"), "KEY");
  // Under the fixture's umask 022, a new certificate gets 0644 and a new private key 0600.
  EXPECT_EQ(modeOf(certDir + "/server.crt"), 0644u);
  EXPECT_EQ(modeOf(certDir + "/server.key"), 0600u);
}

TEST_F(CertArchive, SecondRunReplacesContentsAndKeepsModes)
{
  // The old certificate is longer than the new one, so a missing truncation would leave a tail.
  writeFile(certDir + "/server.crt", "old certificate, longer than the new one");
  writeFile(certDir + "/server.key", "old key");
  ::chmod((certDir + "/server.crt").c_str(), 0640);
  ::chmod((certDir + "/server.key").c_str(), 0620);
  ASSERT_TRUE(extractCertArchive(buildZip({{"server.crt", "NEW"}, {"server.key", "K2"}}), certDir));
  EXPECT_EQ(readFile(certDir + "/server.crt"), "NEW");
  EXPECT_EQ(readFile(certDir + "/server.key"), "K2");
  // Existing modes are kept. 0640 and 0620 carry no group or other read bit on the key, so the key
  // rule below does not change them.
  EXPECT_EQ(modeOf(certDir + "/server.crt"), 0640u);
  EXPECT_EQ(modeOf(certDir + "/server.key"), 0620u);
  EXPECT_EQ(tree(), (std::set<std::string>{"certs", "certs/server.crt", "certs/server.key"}));
}

TEST_F(CertArchive, ArchivesWithoutTheKeyOrWithoutEntriesSucceed)
{
  // An archive with no entries succeeds and writes nothing. The stored method is accepted as well
  // as the default one.
  ASSERT_TRUE(extractCertArchive(buildZip({}), certDir));
  EXPECT_EQ(tree(), std::set<std::string>{"certs"});
  ASSERT_TRUE(extractCertArchive(buildZip({{"server.crt", "C"}}, Compression::stored), certDir));
  EXPECT_EQ(tree(), (std::set<std::string>{"certs", "certs/server.crt"}));
}

TEST_F(CertArchive, EntryIntoAnExistingSubdirectoryIsWritten)
{
  fs::create_directory(certDir + "/keys");
  ASSERT_TRUE(extractCertArchive(buildZip({{"keys/server.key", "K"}}), certDir));
  EXPECT_EQ(readFile(certDir + "/keys/server.key"), "K");
  // A key inside a subdirectory still gets 0600.
  EXPECT_EQ(modeOf(certDir + "/keys/server.key"), 0600u);
}

TEST_F(CertArchive, NeverCreatesADirectory)
{
  // A directory entry is skipped; a file below a missing directory fails at creation.
  ASSERT_TRUE(extractCertArchive(buildZip({{"keys/", ""}}), certDir));
  EXPECT_EQ(tree(), std::set<std::string>{"certs"});
  const auto status = extractCertArchive(buildZip({{"keys/server.key", "K"}}), certDir);
  ASSERT_FALSE(status.has_value());
  EXPECT_NE(status.error().message.find("No such file or directory"), std::string::npos)
      << status.error().message;
  EXPECT_EQ(tree(), std::set<std::string>{"certs"});
}

class CertArchiveRefusal : public CertArchive, public testing::WithParamInterface<const char*>
{
};

TEST_P(CertArchiveRefusal, RefusesEntriesOutsideTheCertDirectory)
{
  const std::string entry = GetParam();
  // The bad entry follows a valid one, so the valid one has already been written when the refusal
  // happens.
  const auto status = extractCertArchive(buildZip({{"server.crt", "C"}, {entry, "EVIL"}}), certDir);
  ASSERT_FALSE(status.has_value());
  EXPECT_NE(status.error().message.find("\"" + entry + "\""), std::string::npos)
      << status.error().message;
  // The earlier entry stays; nothing lands anywhere else.
  EXPECT_EQ(tree(), (std::set<std::string>{"certs", "certs/server.crt"}));
  EXPECT_FALSE(fs::exists("/etc/kelvane-evil"));
}

// "./../certs-x" resolves to a sibling whose name begins with "certs", which a plain string-prefix
// check would accept. "a/.." resolves to the cert directory itself.
INSTANTIATE_TEST_SUITE_P(Names, CertArchiveRefusal,
                         testing::Values("../server.key", "/etc/kelvane-evil", "a/../../x",
                                         "./../certs-x", "..", "a/..", "../certs/../x"));

TEST_F(CertArchive, RefusesToWriteThroughASymbolicLink)
{
  writeFile(dir_ + "/outside.key", "precious");
  // Both a link at a file name and a link at a subdirectory point outside certs. Each entry must
  // be refused and named in quotes.
  fs::create_symlink(dir_ + "/outside.key", certDir + "/server.key");
  fs::create_directory(dir_ + "/elsewhere");
  fs::create_directory_symlink(dir_ + "/elsewhere", certDir + "/keys");
  for (const char* entry : {"server.key", "keys/server.key"}) {
    const auto status = extractCertArchive(buildZip({{entry, "EVIL"}}), certDir);
    ASSERT_FALSE(status.has_value()) << entry;
    EXPECT_NE(status.error().message.find(std::string("\"") + entry + "\""), std::string::npos);
  }
  EXPECT_EQ(readFile(dir_ + "/outside.key"), "precious");
  EXPECT_TRUE(fs::is_empty(dir_ + "/elsewhere"));
}

TEST_F(CertArchive, DamagedEntryLeavesNoFileThatLooksWhole)
{
  writeFile(certDir + "/server.key", "old key");
  std::string zip = buildZip({{"server.key", "0123456789ABCDEF"}}, Compression::stored);
  const auto at = zip.find("0123456789ABCDEF");
  ASSERT_NE(at, std::string::npos);
  // Changing one stored data byte breaks the CRC. The old key must survive, and no partial file
  // may remain.
  zip[at + 3] = 'X';
  const auto status = extractCertArchive(zip, certDir);
  ASSERT_FALSE(status.has_value());
  EXPECT_NE(status.error().message.find("CRC"), std::string::npos) << status.error().message;
  EXPECT_EQ(readFile(certDir + "/server.key"), "old key");
  EXPECT_EQ(tree(), (std::set<std::string>{"certs", "certs/server.key"}));
}

TEST_F(CertArchive, BytesThatAreNoArchiveFailWithTheReadersError)
{
  // Both garbage bytes and empty input fail with the zip reader's own message.
  for (const std::string& bytes : {std::string("hello, not a zip"), std::string()}) {
    const auto status = extractCertArchive(bytes, certDir);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message, "Not a zip archive");
  }
  EXPECT_EQ(tree(), std::set<std::string>{"certs"});
}

TEST_F(CertArchive, CertDirectoryThatIsAFileFailsWithTheFileSystemError)
{
  fs::remove(certDir);
  // certDir is now a plain file, so the error carries the "Not a directory" system text.
  writeFile(certDir, "plain file");
  const auto status = extractCertArchive(buildZip({{"server.crt", "C"}}), certDir);
  ASSERT_FALSE(status.has_value());
  EXPECT_NE(status.error().message.find("Not a directory"), std::string::npos)
      << status.error().message;
}

TEST_F(CertArchive, NewFilesAreNeverWritableByOthersWhateverTheUmask)
{
  ::umask(0);
  ASSERT_TRUE(extractCertArchive(
      buildZip({{"server.crt", "C"}, {"server.key", "K"}, {"chain.pem", "P"}}), certDir));
  EXPECT_EQ(modeOf(certDir + "/server.crt"), 0644u);
  EXPECT_EQ(modeOf(certDir + "/server.key"), 0600u);
  EXPECT_EQ(modeOf(certDir + "/chain.pem"), 0644u);
  ::umask(077);
  fs::remove(certDir + "/server.crt");
  ASSERT_TRUE(extractCertArchive(buildZip({{"server.crt", "C"}}), certDir));
  EXPECT_EQ(modeOf(certDir + "/server.crt"), 0600u);
}

TEST_F(CertArchive, ExistingPrivateKeyLosesTheReadBitsOfGroupAndOthers)
{
  const struct
  {
    mode_t before;
    mode_t after;
  } cases[] = {{0644, 0600}, {0640, 0600}, {0604, 0600}, {0660, 0620}, {0400, 0400}};
  for (const auto& c : cases) {
    writeFile(certDir + "/server.key", "old", c.before);
    ASSERT_TRUE(extractCertArchive(buildZip({{"server.key", "K"}}), certDir));
    EXPECT_EQ(modeOf(certDir + "/server.key"), c.after) << std::oct << c.before;
  }
}

TEST_F(CertArchive, RefusesALinkInPlaceOfTheCertDirectory)
{
  fs::remove(certDir);
  fs::create_directory(dir_ + "/elsewhere");
  // The certs name is a link to another directory. It is refused with an exact message, and
  // nothing lands in the link's target.
  fs::create_directory_symlink(dir_ + "/elsewhere", certDir);
  const auto status = extractCertArchive(buildZip({{"server.key", "K"}}), certDir);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message,
            "refusing cert directory " + certDir + ": it is a symbolic link");
  EXPECT_TRUE(fs::is_empty(dir_ + "/elsewhere"));
}

std::vector<testing_zip::ZipMember> members(int count, std::size_t size)
{
  // Builds `count` entries named f0, f1 and so on, each holding `size` bytes of 'x'.
  std::vector<testing_zip::ZipMember> out;
  for (int i = 0; i < count; ++i) {
    out.push_back({"f" + std::to_string(i), std::string(size, 'x')});
  }
  return out;
}

constexpr std::size_t kMiB = 1024 * 1024;

TEST_F(CertArchive, ArchivesPastALimitAreRefusedBeforeAnythingIsWritten)
{
  const struct
  {
    const char* name;
    std::vector<testing_zip::ZipMember> members;
    const char* error;
  } cases[] = {
      {"33 entries", members(33, 1), "certificate archive has more than 32 entries"},
      {"two entries of 9 MiB", members(2, 9 * kMiB),
       "certificate archive holds more than 16 MiB uncompressed"},
      {"one entry of 16 MiB and a byte", members(1, 16 * kMiB + 1),
       "certificate archive holds more than 16 MiB uncompressed"},
  };
  for (const auto& c : cases) {
    const auto status = extractCertArchive(buildZip(c.members), certDir);
    ASSERT_FALSE(status.has_value()) << c.name;
    EXPECT_EQ(status.error().message, c.error) << c.name;
    EXPECT_EQ(tree(), std::set<std::string>{"certs"}) << c.name;
  }
}

TEST_F(CertArchive, ArchivesAtTheLimitsAreUnpacked)
{
  ASSERT_TRUE(extractCertArchive(buildZip(members(32, 1)), certDir));
  // 32 entries are exactly at the limit: 32 files plus "certs" give 33 tree entries.
  EXPECT_EQ(tree().size(), 33u);
}

// Sets the uncompressed size that the local header and the central directory record of every
// entry of `zip` declare.
void declareSize(std::string& zip, std::uint32_t size)
{
  // Writes `size` at `at` in little-endian order: byte i holds bits 8*i to 8*i+7.
  const auto put = [&](std::size_t at) {
    for (int i = 0; i < 4; ++i) {
      zip[at + i] = static_cast<char>((size >> (8 * i)) & 0xff);
    }
  };
  for (auto at = zip.find("PK\x03\x04"); at != std::string::npos;
       at = zip.find("PK\x03\x04", at + 4)) {
    put(at + 22);
  }
  for (auto at = zip.find("PK\x01\x02"); at != std::string::npos;
       at = zip.find("PK\x01\x02", at + 4)) {
    put(at + 24);
  }
}

TEST_F(CertArchive, EntryHoldingMoreThanDeclaredStopsAtTheSizeLimit)
{
  writeFile(certDir + "/server.key", "old key");
  std::string zip = buildZip({{"server.key", std::string(17 * kMiB, 'x')}});
  // The headers now claim 1000 bytes while the entry expands to 17 MiB. The limit must hold on the
  // bytes actually produced, not on the declared size.
  declareSize(zip, 1000);
  const auto status = extractCertArchive(zip, certDir);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message, "certificate archive holds more than 16 MiB uncompressed");
  EXPECT_EQ(readFile(certDir + "/server.key"), "old key");
  EXPECT_EQ(tree(), (std::set<std::string>{"certs", "certs/server.key"}));
}

// ---- downloadAndExtractCerts ----

TEST_F(CertArchive, DownloadUnpacksTheArchive)
{
  RecordingHttp http;
  http.answer(200, buildZip({{"server.crt", "C"}, {"server.key", "K"}}));
  ASSERT_TRUE(downloadAndExtractCerts(http.client(), "https://provider.test/api", certDir));
  ASSERT_EQ(http.requests->size(), 1u);
  // The archive URL is the base URL with "/download-cert" appended, fetched with GET and no
  // headers.
  EXPECT_EQ(http.requests->front().url, "https://provider.test/api/download-cert");
  EXPECT_EQ(http.requests->front().method, "GET");
  EXPECT_TRUE(http.requests->front().headers.empty());
  EXPECT_EQ(readFile(certDir + "/server.key"), "K");
}

TEST_F(CertArchive, DownloadFailsOnEveryStatusButOk)
{
  const struct
  {
    long status;
    std::string body;
    const char* error;
  } cases[] = {{204, "", "failed to download cert: "},
               {201, "created", "failed to download cert: created"},
               {500, "no cert for you", "failed to download cert: no cert for you"}};
  for (const auto& c : cases) {
    RecordingHttp http;
    http.answer(c.status, c.body);
    const auto status = downloadAndExtractCerts(http.client(), "https://p", certDir);
    ASSERT_FALSE(status.has_value()) << c.status;
    EXPECT_EQ(status.error().message, c.error);
  }
  EXPECT_EQ(tree(), std::set<std::string>{"certs"});
}

TEST_F(CertArchive, DownloadPassesTransportAndReadErrorsOnUnchanged)
{
  RecordingHttp http;
  // The first answer is a transport failure. The second is a 200 with a full archive but an error
  // attached. Both errors surface unchanged, and even the complete-looking archive is not
  // unpacked.
  http.answers->push_back(util::fail("Could not resolve host"));
  http.answers->push_back(util::HttpResponse{
      200, buildZip({{"server.crt", "C"}}), util::Error{"Transferred a partial file"}, {}});
  const auto transport = downloadAndExtractCerts(http.client(), "https://p", certDir);
  ASSERT_FALSE(transport.has_value());
  EXPECT_EQ(transport.error().message, "Could not resolve host");
  const auto partial = downloadAndExtractCerts(http.client(), "https://p", certDir);
  ASSERT_FALSE(partial.has_value());
  EXPECT_EQ(partial.error().message, "Transferred a partial file");
  EXPECT_EQ(tree(), std::set<std::string>{"certs"});
}

} // namespace
