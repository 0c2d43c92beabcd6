// The main-function rule over a package of several files joined into one program, as a
// directory run does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "check/main_validator.h"
#include "check_support.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"

namespace morvith::check {
namespace {

namespace fs = std::filesystem;

// Writes source files into a temporary directory, joins their top-level statements into one
// program and runs the main-function rule over the result. joinPackage must be called after the
// writes, since it reads what the directory holds at that moment. Statements keep the file name
// and line of their own source, so an entry can still be traced after joining.
class PackageValidationTest : public testing::TempDirTest {
 protected:
  // The directory's .mrv files in name order, parsed and joined into one program.
  std::unique_ptr<syntax::Program> joinPackage() {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(root_)) {
      if (entry.path().extension() == ".mrv") files.push_back(entry.path().string());
    }
    // directory_iterator gives no fixed order, and the expected report depends on a.mrv coming
    // before b.mrv.
    std::sort(files.begin(), files.end());
    auto joined = std::make_unique<syntax::Program>(syntax::Position{});
    joined->PackageName = "main";
    for (const auto& file : files) {
      std::ifstream in(file);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      syntax::Lexer lexer(text, syntax::InternFilename(file));
      syntax::Parser parser(lexer);
      auto program = parser.ParseProgram();
      EXPECT_TRUE(parser.Errors().empty()) << file;
      // Statements are moved out because program is destroyed at the end of each round, while
      // joined has to keep them.
      for (auto& s : program->Statements) joined->Statements.push_back(std::move(s));
    }
    return joined;
  }
};

TEST_F(PackageValidationTest, OneMainAcrossFilesPasses) {
  write("a.mrv", "package main\nfunc helper() {}\n");
  // The inner main is nested in a body, so this file adds one main, not two.
  write("b.mrv", "package main\nfunc main() {\n  func main() {}\n}\n");
  // The extension filter drops this file; if it were read, its main would be a second one and
  // validation would fail.
  write("c.txt", "func main() {}\n");
  auto program = joinPackage();
  MainFunctionValidator validator(
      root_.string(), std::make_shared<PackageDiscovery>(PackageDiscovery{root_.string(), ".mrv"}));
  EXPECT_FALSE(validator.ValidatePackage(*program, root_.string()).has_value());
  ASSERT_EQ(validator.mainFunctions().size(), 1u);
  EXPECT_EQ(validator.mainFunctions()[0].Position.Line, 2);
}

TEST_F(PackageValidationTest, MainsInSeveralFilesAreReported) {
  write("a.mrv", "package main\n\nfunc main() {}\n");
  write("b.mrv", "package main\nfunc Main() {}\nfunc other() {}\nfunc MAIN() {}\n");
  auto program = joinPackage();
  MainFunctionValidator validator;
  const std::string dir = root_.string();
  auto error = validator.ValidatePackage(*program, dir);
  ASSERT_TRUE(error.has_value());
  // The second entry has a lower line than the first, 2 after 3, because it comes from b.mrv,
  // while all three lines show the directory as their path.
  EXPECT_EQ(error->Error(),
            "Multiple main functions found in package 'main'\n"
            "  Found 3 main functions:\n"
            "    - " +
                dir +
                ":3:1 - function main()\n"
                "    - " +
                dir +
                ":2:1 - function Main()\n"
                "    - " +
                dir +
                ":4:1 - function MAIN()\n"
                "\n  Only one main function is allowed per package.\n"
                "\n  Suggestions:\n"
                "    - Keep only one main function as the program entry point\n"
                "    - Rename other functions (e.g., mainHelper, setupMain)\n"
                "    - Move functions to different packages if they serve different purposes\n");
  // The entries keep the file of each position, while the report prints the package path.
  EXPECT_EQ(error->MainFunctions[1].Position.Filename, (root_ / "b.mrv").string());
  EXPECT_TRUE(error->MainFunctions[2].IsExported);
}

}  // namespace
}  // namespace morvith::check
