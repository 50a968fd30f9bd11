// A C++ document in a real window: its identifiers coloured by a real clangd session, and by
// the basic analysis when the configured clangd exits at once.
#include <gtest/gtest.h>

#include <filesystem>

#include "EditorWindowFixture.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// Packed with red in the lowest byte: 0x4d, 0xc6, 0x9b give red 77, green 198, blue 155, and the
// top byte is alpha.
constexpr uint32_t kFunctionColour = 0xff9bc64d;  // the dark palette's function slot

// Both tests configure clangd first, then set the folder, then open main.cpp, and differ only in
// the program they name. Pixels of the function colour serve as proof that an analysis reached the
// screen, whichever backend made it.
class LanguageServicesGui : public test::EditorWindowFixture {
 protected:
  LanguageServicesGui() : EditorWindowFixture(240) {}
  void SetUp() override {
    EditorWindowFixture::SetUp();
    // Written before a test sets the workspace folder, so the database is already there when
    // clangd starts.
    test::WriteCompileCommands(root.path(), {"main.cpp"});
    test::WriteFile(root / "main.cpp",
                    "int square(int side) { return side * side; }\nint cube(int side) { return square(side) * side; }\n"
                    "int main() { return cube(square(2)); }\n");
  }
  // Counts exact matches only, so glyph edges blended with the background are left out and the
  // result is lower than the area the text covers.
  int CountColour(uint32_t packed) const {
    const int r = static_cast<int>(packed & 0xFF), g = static_cast<int>((packed >> 8) & 0xFF),
              b = static_cast<int>((packed >> 16) & 0xFF);
    int n = 0;
    // Three bytes per pixel, without alpha. Adding 2 to the index, rather than taking it from the
    // unsigned size, keeps an empty buffer at a count of 0.
    for (std::size_t i = 0; i + 2 < pixels.size(); i += 3)
      if (pixels[i] == r && pixels[i + 1] == g && pixels[i + 2] == b) ++n;
    return n;
  }
  // Frames until the document shows an analysis of its text.
  bool DrawUntilAnalysed() {
    return FrameUntil([&] { return Analysed(id); });
  }
};

TEST_F(LanguageServicesGui, ClangdColoursTheFunctions) {
  service.SetCompilerConfiguration({"/usr/bin/clangd", "", root.str(), {}}, true);
  service.SetWorkspaceFolders({root.str()});
  id = service.OpenDocument((root / "main.cpp").string(), false);
  Frame();
  EXPECT_EQ(CountColour(kFunctionColour), 0);  // lexical colours only before clangd answers
  ASSERT_TRUE(DrawUntilAnalysed()) << service.clangd.statusText;
  // One more frame, so that the pixels read below were drawn with the finished analysis.
  Frame();
  test::SaveTestShot(fs::current_path(), "language-clangd", fbWidth, fbHeight, pixels);
  EXPECT_TRUE(service.documents.FindById(id)->language.clangdManaged);
  EXPECT_EQ(service.DocumentAnalysisStatus(id).backend, "clangd");
  EXPECT_GT(CountColour(kFunctionColour), 60);
}

TEST_F(LanguageServicesGui, WithAClangdThatExitsTheBasicAnalysisColoursThem) {
  service.SetCompilerConfiguration({"/bin/false", "", root.str(), {}}, true);
  service.SetWorkspaceFolders({root.str()});
  id = service.OpenDocument((root / "main.cpp").string(), false);
  // Frames drive the language work, so the wait has to draw. Waiting for the failure first makes
  // sure that the analysis checked afterwards is seen with clangd already gone.
  ASSERT_TRUE(test::WaitFor([&] {
    Frame();
    return service.clangd.failureCount > 0;
  }));
  ASSERT_TRUE(DrawUntilAnalysed());
  Frame();
  test::SaveTestShot(fs::current_path(), "language-basic", fbWidth, fbHeight, pixels);
  const DocumentRecord& record = *service.documents.FindById(id);
  EXPECT_FALSE(record.language.clangdManaged);
  EXPECT_TRUE(record.language.clangdRetryPending);
  // The text is compared only up to the number, since the seconds left depend on when the status
  // is read.
  EXPECT_NE(service.DocumentAnalysisStatus(id).status.find("basic analysis, retry in "), std::string::npos)
      << service.DocumentAnalysisStatus(id).status;
  EXPECT_GT(CountColour(kFunctionColour), 60);
}

}  // namespace
}  // namespace drelk
