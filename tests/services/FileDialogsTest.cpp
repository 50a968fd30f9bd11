/*
 * Runs the file dialog functions against small shell scripts that pose as zenity or kdialog. The
 * fixture points PATH at a private folder, so only the scripts a test installs can be found, and
 * restores it afterwards because PATH belongs to the whole process. A script first saves its
 * arguments and then prints a choice or ends with a given status; the test compares both the
 * returned value and the saved arguments. The last test needs no helper and checks the cutting of
 * text by UTF-16 units.
 */
#include "services/FileDialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>

#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileNotFound = "Cannot select files (HRESULT -2147024894).";
constexpr const char* kGeneralFailure = "Cannot select files (HRESULT -2147467259).";

// Puts a fake dialog helper alone on PATH. The fake records its arguments (NUL-separated)
// and then runs `body` (shell text, no external programs needed).
class FileDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stays empty when PATH was not set at all, so that TearDown can tell that from a PATH set to
    // an empty value and unset it again.
    if (const char* p = std::getenv("PATH")) savedPath_ = p;
    setenv("PATH", bin_.str().c_str(), 1);
  }
  void TearDown() override {
    if (savedPath_)
      setenv("PATH", savedPath_->c_str(), 1);
    else
      unsetenv("PATH");
  }

  void InstallHelper(const std::string& name, const std::string& body) {
    const fs::path script = bin_ / name;
    // The redirection truncates the file, so it holds the arguments of the latest call only. It
    // covers just the loop, which leaves the body's output for the caller. The interpreter is
    // given by absolute path and needs no PATH.
    test::WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + ArgsFile().string() +
                                "'\n" + body + "\n");
    chmod(script.c_str(), 0755);
  }
  void InstallZenity(const std::string& body) { InstallHelper("zenity", body); }

  fs::path ArgsFile() const { return work_ / "args"; }
  // Each argument ends with a NUL, so those holding spaces or newlines come back whole, and an
  // empty one is kept as an empty string.
  std::vector<std::string> Args() const {
    std::vector<std::string> args;
    std::string all = test::ReadFile(ArgsFile());
    std::size_t start = 0;
    for (std::size_t at; (at = all.find('\0', start)) != std::string::npos; start = at + 1)
      args.push_back(all.substr(start, at - start));
    return args;
  }
  bool HasArg(const std::string& arg) const {
    auto args = Args();
    return std::find(args.begin(), args.end(), arg) != args.end();
  }

  // Kept apart from the work folder so that the folder on PATH holds nothing but helpers.
  test::TempDir bin_;
  test::TempDir work_;
  std::optional<std::string> savedPath_;
};

TEST_F(FileDialogsTest, SaveReturnsThePrintedPathWithSpaces) {
  InstallZenity("printf '%s\\n' '/tmp/my dir/new file.txt'");
  EXPECT_EQ(ShowSaveAsDialog("untitled.txt", true), "/tmp/my dir/new file.txt");
  EXPECT_EQ(Args(), (std::vector<std::string>{"--file-selection", "--title=Save As", "--save", "--confirm-overwrite",
                                              "--filename=untitled.txt", "--file-filter=All files (*.*) | *"}));

  // Same script, other inputs: without a default name the filename option is left out altogether,
  // and the flag alone decides about the overwrite question.
  EXPECT_EQ(ShowSaveAsDialog("", false), "/tmp/my dir/new file.txt");
  EXPECT_FALSE(HasArg("--confirm-overwrite"));
  for (const auto& arg : Args()) EXPECT_NE(arg.rfind("--filename", 0), 0u) << arg;
}

TEST_F(FileDialogsTest, ADefaultPathIsOneArgumentWhateverItHolds) {
  InstallZenity("exit 1");
  // Holds what a shell would change or split: a leading dash, substitutions, quotes, backslashes
  // and a newline. The arguments are saved before the script exits with 1, so they can be compared
  // although the dialog counts as cancelled.
  const std::string odd = "-x $(touch injected) ; `id` 'q\" \\back\\slash\n.txt";
  EXPECT_EQ(ShowSaveAsDialog(odd, false), "");
  EXPECT_TRUE(HasArg("--filename=" + odd));
  EXPECT_FALSE(fs::exists(work_ / "injected"));
  EXPECT_FALSE(fs::exists("injected"));
}

TEST_F(FileDialogsTest, BackslashesInChosenPathsStay) {
  InstallZenity("printf '%s\\n' '/data/a\\b.txt'");
  EXPECT_EQ(ShowOpenFileDialog(), "/data/a\\b.txt");
}

TEST_F(FileDialogsTest, OpenFileOffersBothFiltersAllFilesFirst) {
  InstallZenity("printf '%s\\n' '/w/notes.md'");
  EXPECT_EQ(ShowOpenFileDialog(), "/w/notes.md");
  EXPECT_EQ(Args(), (std::vector<std::string>{
                        "--file-selection", "--title=Open File", "--file-filter=All files (*.*) | *",
                        "--file-filter=Code & text (*.lua;*.json;*.md;*.txt;*.cpp;*.hpp;*.h;*.py;*.js;*.ts;*.sh;*.bat) | "
                        "*.lua *.json *.md *.txt *.cpp *.hpp *.h *.py *.js *.ts *.sh *.bat"}));
}

TEST_F(FileDialogsTest, SelectFilesSplitsTheChoiceInOrder) {
  // Names may hold newlines; the separator cannot occur inside a path.
  InstallZenity("printf '%s' '/a b/one.txt///c/two\nlines.txt///d/3'; printf '\\n'");
  FileSelection s = ShowSelectFilesDialog();
  EXPECT_EQ(s.error, "");
  EXPECT_EQ(s.paths, (std::vector<std::string>{"/a b/one.txt", "/c/two\nlines.txt", "/d/3"}));
  EXPECT_TRUE(HasArg("--multiple"));
  EXPECT_TRUE(HasArg("--separator=//"));
  EXPECT_TRUE(HasArg("--title=Select Files"));
}

TEST_F(FileDialogsTest, SelectFolderReturnsTheFolder) {
  InstallZenity("printf '%s\\n' '/home/u/My Folder'");
  EXPECT_EQ(ShowSelectFolderDialog(), "/home/u/My Folder");
  EXPECT_EQ(Args(), (std::vector<std::string>{"--file-selection", "--title=Select Folder", "--directory"}));
}

TEST_F(FileDialogsTest, CancelGivesNothingAndNoError) {
  // A path is printed as well, to show that the exit status decides and not the output.
  InstallZenity("printf '%s\\n' '/ignored'; exit 1");
  EXPECT_EQ(ShowSaveAsDialog("untitled.txt", true), "");
  EXPECT_EQ(ShowOpenFileDialog(), "");
  EXPECT_EQ(ShowSelectFolderDialog(), "");
  FileSelection s = ShowSelectFilesDialog();
  EXPECT_EQ(s.error, "");
  EXPECT_TRUE(s.paths.empty());
}

// No script is installed, so PATH leads to an empty folder. Only the multiple selection can carry
// an error text; the other functions show the failure as an empty string.
TEST_F(FileDialogsTest, MissingHelperIsASpawnFailure) {
  EXPECT_EQ(ShowSaveAsDialog("untitled.txt", true), "");
  EXPECT_EQ(ShowOpenFileDialog(), "");
  EXPECT_EQ(ShowSelectFolderDialog(), "");
  FileSelection s = ShowSelectFilesDialog();
  EXPECT_EQ(s.error, kFileNotFound);
  EXPECT_TRUE(s.paths.empty());
}

TEST_F(FileDialogsTest, HelperFailuresTable) {
  struct Case {
    std::string body;
    std::string error;
  };
  // A bad status wins even when a path was printed. The kill makes the script end by a signal
  // instead of an exit status. In the last row the shell turns the octal escape into byte 0xFF,
  // which cannot occur in UTF-8, and that one name rejects the good path before it too.
  const std::vector<Case> cases = {
      {"printf '/a\\n'; exit 5", kGeneralFailure},
      {"exit 255", kGeneralFailure},
      {"kill -9 $$", kGeneralFailure},
      {"printf 'relative/path\\n'", kGeneralFailure},
      {"printf '/ok///bad\\377name\\n'", "Cannot select files (HRESULT -2147023783)."},
  };
  for (const auto& c : cases) {
    InstallZenity(c.body);
    FileSelection s = ShowSelectFilesDialog();
    EXPECT_EQ(s.error, c.error) << c.body;
    EXPECT_TRUE(s.paths.empty()) << c.body;
    EXPECT_EQ(ShowOpenFileDialog(), "") << c.body;
  }
}

TEST_F(FileDialogsTest, EmptyChoiceIsNoPath) {
  InstallZenity("exit 0");
  EXPECT_EQ(ShowOpenFileDialog(), "");
  FileSelection s = ShowSelectFilesDialog();
  EXPECT_EQ(s.error, "");
  EXPECT_TRUE(s.paths.empty());
}

TEST_F(FileDialogsTest, ANonExecutableHelperIsPassedOver) {
  InstallZenity("printf '/from/zenity\\n'");
  // With no execute bit set for anyone, the file cannot be executed even by root, so the result
  // does not depend on the user running the test.
  chmod((bin_ / "zenity").c_str(), 0644);
  InstallHelper("kdialog", "printf '/from/kdialog\\n'");
  EXPECT_EQ(ShowOpenFileDialog(), "/from/kdialog");
}

TEST_F(FileDialogsTest, KdialogIsTheFallback) {
  InstallHelper("kdialog", "printf '%s\\n%s\\n' '/a b/one.txt' '/c/two.txt'");
  FileSelection s = ShowSelectFilesDialog();
  EXPECT_EQ(s.error, "");
  EXPECT_EQ(s.paths, (std::vector<std::string>{"/a b/one.txt", "/c/two.txt"}));
  EXPECT_EQ(Args(), (std::vector<std::string>{"--title", "Select Files", "--getopenfilename", ".", "--multiple",
                                              "--separate-output"}));

  // Installing again replaces the script. The default name begins with a dash and must arrive with
  // a leading "./", so that it cannot be read as an option.
  InstallHelper("kdialog", "printf '%s\\n' '/w/-draft.txt'");
  EXPECT_EQ(ShowSaveAsDialog("-draft.txt", true), "/w/-draft.txt");
  EXPECT_EQ(Args(), (std::vector<std::string>{"--title", "Save As", "--getsavefilename", "./-draft.txt", "*|All files (*.*)"}));

  InstallHelper("kdialog", "exit 1");
  EXPECT_EQ(ShowSelectFolderDialog(), "");
  EXPECT_EQ(Args(), (std::vector<std::string>{"--title", "Select Folder", "--getexistingdirectory", "."}));
}

TEST_F(FileDialogsTest, TheDefaultPathIsCutTo32767Utf16Units) {
  InstallZenity("exit 1");
  ShowSaveAsDialog(std::string(40000, 'a'), false);
  EXPECT_TRUE(HasArg("--filename=" + std::string(32767, 'a')));

  // A character outside the BMP needs two units and is never split.
  ShowSaveAsDialog(std::string(32766, 'a') + "\xF0\x9F\x98\x80", false);
  EXPECT_TRUE(HasArg("--filename=" + std::string(32766, 'a')));
}

TEST(FileDialogsPrefixTest, Utf16UnitTable) {
  struct Case {
    std::string text;
    std::size_t units;
    std::string expected;
  };
  // The limit counts UTF-16 units while the result is cut in UTF-8 bytes. The literal in the last
  // row is split in two because the letter after it is a hex digit and would join the escape.
  const std::vector<Case> cases = {
      {"abc", 5, "abc"},
      {"abc", 2, "ab"},
      {"", 3, ""},
      {"a\xC3\xA9z", 2, "a\xC3\xA9"},              // two bytes, one unit
      {"\xE2\x82\xAC\xE2\x82\xAC", 1, "\xE2\x82\xAC"}, // three bytes, one unit
      {"a\xF0\x9F\x98\x80", 2, "a"},               // the pair does not fit
      {"a\xF0\x9F\x98\x80", 3, "a\xF0\x9F\x98\x80"},
      {"\xFF\xFE" "a", 2, "\xFF\xFE"},              // invalid bytes count one unit each
  };
  for (const auto& c : cases) EXPECT_EQ(PrefixInUtf16Units(c.text, c.units), c.expected) << c.text << " " << c.units;
}

}  // namespace
}  // namespace drelk
