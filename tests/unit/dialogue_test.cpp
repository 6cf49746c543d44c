/*
 * Tests the two installer questions, where to install and which install type, by feeding scripted
 * answers through a Console over string streams and comparing the exact prompts printed. askPath
 * and askType replace the input before each call, while output piles up unless a test clears it.
 * The path tests cover yes answers, relative or blank paths, directories every user may write,
 * creation of missing levels under the umask, and mkdir or getcwd failures. The type tests cover
 * which answers select a private network and the S3_PUBLIC_URL line written to .env for a local
 * install.
 */
#include "installer/dialogue.hpp"

#include "case_name.hpp"
#include "fs_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr const char* kInstallHere = "Install in current directory? (y/n): ";
constexpr const char* kAskPath = "Enter absolute path to install directory: ";
constexpr const char* kNotAbsolute = "Please provide an absolute path.\n";
constexpr const char* kMenu = "Select your install type:\n"
                              "  1) Single user - install on Localhost only\n"
                              "  2) Multi-user - VPC /private network\n"
                              "Select option [1/2]: ";
constexpr const char* kAskName =
    "Enter the DNS name you want to use (e.g. 'myserver' for myserver.kelvane.test): ";

using fs_fixture::readFile;

class DialogueTest : public fs_fixture::TempDirTest
{
protected:
  util::StepResult<std::string> askPath(const std::string& answers)
  {
    in_.str(answers);
    return installer::askForInstallationPath(console_);
  }

  util::StepResult<installer::InstallChoice> askType(const std::string& answers)
  {
    in_.str(answers);
    return installer::promptInstallTypeAndDomain(console_, dir_, "kelvane.test");
  }

  std::istringstream in_;
  std::ostringstream out_;
  // Declared after in_ and out_, so both streams are already built when the console takes them.
  util::Console console_{in_, out_};
};

class InstallHereTest : public DialogueTest, public testing::WithParamInterface<const char*>
{
};

TEST_P(InstallHereTest, YesReturnsTheWorkingDirectoryWithoutAskingFurther)
{
  const auto r = askPath(GetParam());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, fs::current_path().string());
  EXPECT_EQ(out_.str(), kInstallHere);
}

// Upper case, surrounding blanks, a CR line end and a missing final newline all still count as
// yes.
INSTANTIATE_TEST_SUITE_P(Answers, InstallHereTest, testing::Values("y\n", "Y\n", " \ty \r\n", "y"));

class NotAbsoluteTest : public DialogueTest, public testing::WithParamInterface<const char*>
{
};

TEST_P(NotAbsoluteTest, StopsWithTheMessage)
{
  const auto r = askPath(GetParam());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 1);
  EXPECT_EQ(out_.str(), std::string(kInstallHere) + kAskPath + kNotAbsolute);
}

// Any answer other than a y, including "yes", a blank line or end of input, leads to the path
// prompt. A relative, tilde, empty or blank path, or no path at all, then ends with status 1.
INSTANTIATE_TEST_SUITE_P(Answers, NotAbsoluteTest,
                         testing::Values("n\nrelative/dir\n", "yes\n~/kelvane\n", "\n./here\n",
                                         "n\n\n", "n\n", "", "Yes\n  \t\n"));

struct SharedDirCase
{
  const char* name;
  mode_t mode;
  bool refused;
};

class SharedInstallDirTest : public DialogueTest, public testing::WithParamInterface<SharedDirCase>
{
};

// Every user could plant links and files in a directory that every user may write; a group
// of one's own is trusted.
TEST_P(SharedInstallDirTest, EveryUserWritableIsRefusedGroupWritableAllowed)
{
  const auto target = path("shared");
  fs::create_directory(target);
  ASSERT_EQ(::chmod(target.c_str(), GetParam().mode), 0);
  // Only the write bit for others decides. 0757 is refused like 0777, and the sticky bit in 01777
  // does not change that, while group write in 0775 or 01770 is accepted.
  const std::string refusal = "The install directory " + target
                              + " is writable by every user; choose another directory or remove "
                                "that permission (chmod o-w).\n";
  // The same directory is tried once typed in and once as the working directory after chdir,
  // answering "y".
  const auto typed = askPath("n\n" + target + "\n");
  const auto saved = fs::current_path();
  ASSERT_EQ(::chdir(target.c_str()), 0);
  const auto typedOut = out_.str();
  out_.str("");
  const auto here = askPath("y\n");
  // The old working directory is restored before any ASSERT can return from the test, so a failing
  // case does not leave later tests inside target.
  ASSERT_EQ(::chdir(saved.c_str()), 0);
  if (GetParam().refused) {
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().status, 1);
    EXPECT_EQ(typedOut, std::string(kInstallHere) + kAskPath + refusal);
    ASSERT_FALSE(here);
    EXPECT_EQ(out_.str(), kInstallHere + refusal);
  } else {
    EXPECT_EQ(typed, target);
    EXPECT_EQ(typedOut, std::string(kInstallHere) + kAskPath);
    EXPECT_EQ(here, target);
  }
  // Neither refusing nor accepting the directory may create anything inside it.
  EXPECT_TRUE(fs::is_empty(target));
}

INSTANTIATE_TEST_SUITE_P(Modes, SharedInstallDirTest,
                         testing::Values(SharedDirCase{"sticky_world", 01777, true},
                                         SharedDirCase{"world", 0777, true},
                                         SharedDirCase{"others_only", 0757, true},
                                         SharedDirCase{"group", 0775, false},
                                         SharedDirCase{"sticky_group", 01770, false},
                                         SharedDirCase{"private", 0700, false}),
                         case_name::caseName);

TEST_F(DialogueTest, CreatesEveryMissingDirectoryWithMode0755)
{
  const auto path = dir_ + "/a/b/c";
  // Surrounding blanks and the CR are trimmed off the typed path, and every missing level is
  // created, not just the last one.
  const auto r = askPath("n\n  " + path + " \r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, path);
  EXPECT_EQ(out_.str(), std::string(kInstallHere) + kAskPath);
  for (const auto& d : {dir_ + "/a", dir_ + "/a/b", path}) {
    struct stat st{};
    ASSERT_EQ(::stat(d.c_str(), &st), 0) << d;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << d;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << d;
  }
}

TEST_F(DialogueTest, CreationHonoursTheUmask)
{
  ::umask(027);
  // A mask of 027 clears group write and all bits for others, so new directories come out 0750.
  const auto path = dir_ + "/x/y";
  ASSERT_TRUE(askPath("n\n" + path + "\n"));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST_F(DialogueTest, ReturnsThePathAsTyped)
{
  fs::create_directory(dir_ + "/d");
  std::ofstream(dir_ + "/file") << "x";
  // The answer is not normalised: a trailing slash, dot segments, doubled slashes and paths that
  // name or pass through a regular file all come back exactly as typed.
  for (const auto& typed : {dir_ + "/d/", dir_ + "/./d/../d", dir_ + "/file", dir_ + "/file/sub",
                            dir_ + "//new//dir/"}) {
    out_.str("");
    const auto r = askPath("n\n" + typed + "\n");
    ASSERT_TRUE(r) << typed << "\n" << out_.str();
    EXPECT_EQ(*r, typed);
    EXPECT_EQ(out_.str(), std::string(kInstallHere) + kAskPath);
  }
  EXPECT_TRUE(fs::is_directory(dir_ + "/new/dir"));
  EXPECT_TRUE(fs::is_regular_file(dir_ + "/file"));
}

TEST_F(DialogueTest, CreationFailureStops)
{
  // A link to nothing: the path does not exist, yet its first component cannot be created.
  fs::create_symlink(dir_ + "/nowhere", dir_ + "/dangling");
  // mkdir on the link's own name fails with EEXIST because the link exists even though its target
  // does not. The message names that component.
  const auto r = askPath("n\n" + dir_ + "/dangling/sub\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 1);
  EXPECT_EQ(out_.str(), std::string(kInstallHere) + kAskPath
                            + "Failed to create directory structure: mkdir " + dir_
                            + "/dangling: File exists\n");
}

TEST_F(DialogueTest, VanishedWorkingDirectoryStops)
{
  const auto saved = fs::current_path();
  const auto gone = dir_ + "/gone";
  fs::create_directory(gone);
  ASSERT_EQ(::chdir(gone.c_str()), 0);
  // Once the working directory is removed, getcwd on Linux fails with ENOENT. Where a path still
  // comes back, the test skips.
  fs::remove(gone);
  const auto r = askPath("y\n");
  ASSERT_EQ(::chdir(saved.c_str()), 0);
  if (r) {
    GTEST_SKIP() << "this system reports a removed working directory";
  }
  EXPECT_EQ(r.error().status, 1);
  EXPECT_EQ(out_.str(), std::string(kInstallHere)
                            + "Failed to determine current directory: getcwd: No such file or "
                              "directory\n");
}

constexpr auto kLocal = config::InstallType::local;
constexpr auto kPrivate = config::InstallType::privateNetwork;

struct TypeCase
{
  const char* name;
  std::string answers;
  config::InstallType installType;
  std::string domain;
};

class InstallTypeTest : public DialogueTest, public testing::WithParamInterface<TypeCase>
{
};

TEST_P(InstallTypeTest, ChoosesTheTypeAndWritesTheLocalURL)
{
  const auto& c = GetParam();
  const auto r = askType(c.answers);
  ASSERT_TRUE(r) << out_.str();
  EXPECT_EQ(r->installType, c.installType);
  EXPECT_EQ(r->domain, c.domain);
  // A local choice writes only the S3 URL line and asks nothing more. A private choice asks for a
  // DNS name and leaves .env untouched.
  if (c.installType == config::InstallType::local) {
    EXPECT_EQ(out_.str(), kMenu);
    EXPECT_EQ(readFile(dir_ + "/.env"), "S3_PUBLIC_URL=http://127.0.0.1:7000\n");
  } else {
    EXPECT_EQ(out_.str(), std::string(kMenu) + kAskName);
    EXPECT_FALSE(fs::exists(dir_ + "/.env"));
  }
}

// Only an answer that trims to exactly "2" selects a private network. "02", "2)", "two", "3", a
// blank first line and end of input all fall back to local. If input ends right after "2", the
// domain is empty, and blanks inside a domain are kept, as "my office" shows.
INSTANTIATE_TEST_SUITE_P(
    Answers, InstallTypeTest,
    testing::Values(TypeCase{"two", "2\nmyoffice\n", kPrivate, "myoffice"},
                    TypeCase{"two_blanks_crlf", " 2\t\r\n  my office \r\n", kPrivate, "my office"},
                    TypeCase{"two_nbsp",
                             "\xC2\xA0"
                             "2\n\xE3\x80\x80x\n",
                             kPrivate, "x"},
                    TypeCase{"two_then_end", "2\n", kPrivate, ""},
                    TypeCase{"one", "1\n", kLocal, ""}, TypeCase{"zero_two", "02\n", kLocal, ""},
                    TypeCase{"two_paren", "2)\n", kLocal, ""},
                    TypeCase{"word", "two\n", kLocal, ""}, TypeCase{"three", "3\n", kLocal, ""},
                    TypeCase{"empty_line", "\n2\n", kLocal, ""},
                    TypeCase{"end_of_input", "", kLocal, ""}),
    case_name::caseName);

TEST_F(DialogueTest, LocalTypeKeepsTheRestOfTheFile)
{
  std::ofstream(dir_ + "/.env") << "# mine\nS3_PUBLIC_URL=https://old\nSERVER_IP=10.0.0.2\n";
  // The S3_PUBLIC_URL line is replaced where it stands, and the comment and SERVER_IP lines stay
  // as they were.
  ASSERT_TRUE(askType("1\n"));
  EXPECT_EQ(readFile(dir_ + "/.env"),
            "# mine\nS3_PUBLIC_URL=http://127.0.0.1:7000\nSERVER_IP=10.0.0.2\n");
}

TEST_F(DialogueTest, LocalTypeStopsWhenTheFileCannotBeOpened)
{
  in_.str("1\n");
  // The base directory does not exist, so the message carries the open error and the full .env
  // path.
  const auto r = installer::promptInstallTypeAndDomain(console_, dir_ + "/missing", "kelvane.test");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 1);
  EXPECT_EQ(out_.str(), std::string(kMenu) + "Failed to open .env file: open " + dir_
                            + "/missing/.env: No such file or directory\n");
}

TEST_F(DialogueTest, BothQuestionsShareOneInputWithoutLosingAnswers)
{
  const auto path = dir_ + "/install";
  // Both answers share one stream. The path question must read only its own two lines, so that "2"
  // and "lab" are still there for the type question.
  in_.str("n\n" + path + "\n2\nlab\n");
  const auto dir = installer::askForInstallationPath(console_);
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, path);
  const auto choice = installer::promptInstallTypeAndDomain(console_, *dir, "kelvane.test");
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->installType, config::InstallType::privateNetwork);
  EXPECT_EQ(choice->domain, "lab");
}

} // namespace
