/*
 * Checks how import statements become a graph of modules and how rings are found in it. The
 * GraphTest cases write .mrv files to a temporary directory, scan them with ImportGraphBuilder and
 * compare nodes, edges and collected errors. The detector cases skip the disk: Graph turns a list
 * of edges into an ImportGraph, and the paths from DetectCycles are compared. A scanned file's
 * node is named by its path from the project root without the suffix, so sub/x.mrv becomes sub/x.
 * The statistics case covers scanning and detection in one call.
 */
#include "imports/cycle_detector.h"
#include "imports/graph_builder.h"
#include "imports_support.h"

namespace morvith::imports {
namespace {

using testing::TempDirTest;

class GraphTest : public TempDirTest {
 protected:
  // Scans with an empty manifest, so no import can match a requirement. ScanProject returns true
  // even when single files fail; those problems are collected and have to be read from GetErrors.
  ImportGraphBuilder scan() {
    ImportGraphBuilder b(path(), GoMod{});
    EXPECT_TRUE(b.ScanProject());
    return b;
  }
};

std::vector<std::string> Targets(const ImportGraph& g, const std::string& from) {
  return g.GetEdges(from);
}

TEST_F(GraphTest, ResolvesRelativeLibraryPackageAndManifestImports) {
  write("a.mrv",
        "package main\nimport \"./b\"\nimport \"./util.mrv\", \"./util\"\nimport fmt, arrays\n");
  write("b.mrv", "package main\n\nimport \"./a\"\n");
  write("util.mrv", "package util\n");
  write("pkg/index.mrv", "package pkg\n");
  write("pkg/main.mrv", "package pkg\n");
  write("app/main.mrv", "package app\n");
  write("plain/one.mrv", "package plain\n");
  write("c.mrv",
        "package main\nimport \"pkg\"\nimport \"app\"\nimport \"plain\"\nimport \"./pkg\"\n"
        "import \"example.com/m/sub\"\n");
  write("go.mod", "module x\nrequire example.com/m v1.0.0\n");
  ImportGraphBuilder b(path(), ParseGoMod(path()).value());
  ASSERT_TRUE(b.ScanProject());
  const ImportGraph& g = b.GetGraph();
  EXPECT_TRUE(b.GetErrors().empty()) << FormatList(b.GetErrors());
  // Edges keep statement order and are not merged: ./util.mrv and ./util lead to the same node,
  // and both are listed.
  EXPECT_EQ(Targets(g, "a"), (std::vector<std::string>{"b", "util", "util", "fmt", "arrays"}));
  EXPECT_EQ(Targets(g, "b"), std::vector<std::string>{"a"});
  // A bare folder name leads to its index file when there is one, even beside a main file, then to
  // main, and otherwise to the folder itself. The relative ./pkg stays the folder although it has
  // an index. The manifest import maps to its store path without anything being downloaded.
  EXPECT_EQ(Targets(g, "c"), (std::vector<std::string>{"pkg/index", "app/main", "plain", "pkg",
                                                       "imports/example.com/m@v1.0.0/sub"}));
  const ImportNode* a = g.GetNode("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->FilePath, path("a.mrv"));
  ASSERT_EQ(a->Imports.size(), 5u);
  // Both modules of one statement share its position.
  EXPECT_EQ(a->Imports[1].Position.Line, 3);
  EXPECT_EQ(a->Imports[2].Position.Line, 3);
  EXPECT_EQ(a->Imports[1].ImportPath, "./util.mrv");
  EXPECT_EQ(a->Imports[0].Position.Filename, path("a.mrv"));
  // fmt has no file in this project, yet its node gets a path made of the root and the name.
  EXPECT_EQ(g.GetNode("fmt")->FilePath, path("fmt"));
  EXPECT_EQ(g.GetNode("util")->FilePath, path("util.mrv"));
}

TEST_F(GraphTest, CollectsProblemsAndSkipsBuildAndDotFolders) {
  // nowhere and fmt share a statement: the failure of the first must not lose the second, so fmt
  // still appears among the nodes below.
  write("main.mrv", "package main\nimport \"nowhere\", fmt\nimport \"./gone\"\n");
  write("broken.mrv", "package main\nvar = 1\n");
  write("noheader.mrv", "import fmt\n");
  // Each of these files imports itself, so scanning one by mistake would show up as an additional
  // node.
  for (const char* dir : {"build", "vendor", "dist", "node_modules", ".git", ".hidden"}) {
    write(std::string(dir) + "/x.mrv", "package x\nimport \"./x\"\n");
  }
  write("deep/ok.mrv", "package deep\n");
  ImportGraphBuilder b = scan();
  std::vector<std::string> nodes = b.GetGraph().GetAllNodes();
  // Files that fail to parse get no node, and neither do import targets that cannot be resolved.
  EXPECT_EQ(nodes, (std::vector<std::string>{"deep/ok", "fmt", "main"}));
  const auto& errors = b.GetErrors();
  // The errors follow the files in name order, broken, main, noheader, and within main.mrv the
  // order of its imports.
  ASSERT_EQ(errors.size(), 4u) << FormatList(errors);
  EXPECT_TRUE(errors[0].starts_with("error processing file " + path("broken.mrv") +
                                    ": parser errors in " + path("broken.mrv") + ": ["));
  EXPECT_EQ(errors[1], "failed to resolve import nowhere in " + path("main.mrv") +
                           ": cannot resolve import path nowhere: local import path not found: "
                           "nowhere");
  // A relative import is turned into a path first and then fails because nothing is there, hence a
  // different message from the one for nowhere.
  EXPECT_EQ(errors[2],
            "failed to resolve import ./gone in " + path("main.mrv") +
                ": import path ./gone resolves to non-existent file or directory: " + path("gone"));
  EXPECT_TRUE(errors[3].starts_with("error processing file " + path("noheader.mrv")));
}

TEST_F(GraphTest, ImportsInsideBlocksCountButNotInsideFunctions) {
  write("m.mrv",
        "package main\n"
        "if true {\n  import \"./a\"\n} else if false {\n  import \"./b\"\n} else {\n"
        "  import \"./c\"\n}\n"
        "for i := 0; i < 1; i++ {\n  import \"./d\"\n}\n"
        "for x in [1] {\n  import \"./e\"\n}\n"
        "switch 1 {\ncase 1 {\n  import \"./f\"\n}\ndefault {\n  import \"./g\"\n}\n}\n"
        "func helper() {\n  import \"./h\"\n}\n");
  // h.mrv exists as well, so its absence from m's targets comes from the import standing in a
  // function body and not from a failed resolution.
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h"}) {
    write(std::string(name) + ".mrv", "package " + std::string(name) + "\n");
  }
  ImportGraphBuilder b = scan();
  EXPECT_TRUE(b.GetErrors().empty()) << FormatList(b.GetErrors());
  EXPECT_EQ(Targets(b.GetGraph(), "m"),
            (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"}));
}

TEST_F(GraphTest, ScanningASubdirectoryKeepsRootRelativeNames) {
  write("sub/x.mrv", "package sub\nimport \"./y\"\n");
  write("sub/y.mrv", "package sub\n");
  write("other.mrv", "package other\n");
  ImportGraphBuilder b(path(), std::nullopt);
  // Only sub is walked, so other.mrv gets no node, while names are still formed from the project
  // root given to the constructor.
  ASSERT_TRUE(b.ScanDirectory(path("sub")));
  EXPECT_EQ(b.GetGraph().GetAllNodes(), (std::vector<std::string>{"sub/x", "sub/y"}));
}

// Builds a graph from edges; each edge's position line is its index so details can be told
// apart.
ImportGraph Graph(std::vector<std::pair<std::string, std::string>> edges) {
  ImportGraph g;
  int line = 1;
  for (auto& [from, to] : edges) {
    // A module with several edges is added again before each of them, so the cases rely on AddNode
    // leaving its earlier edges in place.
    g.AddNode(ImportNode{from, from + ".mrv", {}, {}});
    g.AddEdge(from, to, "./" + to, line++, 1, from + ".mrv");
  }
  return g;
}

std::vector<std::vector<std::string>> Paths(const std::vector<CircularImportError>& cycles) {
  std::vector<std::vector<std::string>> out;
  for (const auto& c : cycles) out.push_back(c.CyclePath);
  return out;
}

// A cycle is reported when an import leads back to a module on the path being followed, and the
// path repeats that module at its end. In the ring with a chord the search goes a, b, c and closes
// at a; back in b, the second import closes a shorter ring, giving a, b, c, a and then a, b, a.
TEST(CycleDetectorTest, FindsEachClosingImportOnce) {
  using P = std::vector<std::vector<std::string>>;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> edges;
    P want;
  } cases[] = {
      {"none", {{"a", "b"}, {"b", "c"}}, {}},
      {"pair", {{"a", "b"}, {"b", "a"}}, {{"a", "b", "a"}}},
      {"self", {{"a", "a"}}, {{"a", "a"}}},
      {"ring", {{"a", "b"}, {"b", "c"}, {"c", "a"}}, {{"a", "b", "c", "a"}}},
      {"ring and chord",
       {{"a", "b"}, {"b", "c"}, {"c", "a"}, {"b", "a"}},
       {{"a", "b", "c", "a"}, {"a", "b", "a"}}},
      // Roots go in byte order, so a comes first and the second import of b finds b done.
      {"duplicate import", {{"a", "b"}, {"a", "b"}, {"b", "a"}}, {{"a", "b", "a"}}},
      // w is the first root: both imports of w by x close the ring.
      {"duplicate closing import",
       {{"w", "x"}, {"x", "w"}, {"x", "w"}},
       {{"w", "x", "w"}, {"w", "x", "w"}}},
  };
  for (const Case& c : cases) {
    ImportGraph g = Graph(c.edges);
    CycleDetector d(g);
    EXPECT_EQ(Paths(d.DetectCycles()), c.want) << c.name;
  }
}

TEST(CycleDetectorTest, DetailsNameTheImportStatements) {
  ImportGraph g = Graph({{"a", "b"}, {"b", "c"}, {"c", "a"}});
  CycleDetector d(g);
  auto cycles = d.DetectCycles();
  ASSERT_EQ(cycles.size(), 1u);
  const auto& details = cycles[0].Details;
  // The path a, b, c, a has four names but only three imports, and both the details and the cycle
  // length count the imports.
  ASSERT_EQ(details.size(), 3u);
  EXPECT_EQ(details[1].FromModule, "b");
  EXPECT_EQ(details[1].ToModule, "c");
  EXPECT_EQ(details[1].FilePath, "b.mrv");
  EXPECT_EQ(details[1].Line, 2);
  EXPECT_EQ(details[1].ImportPath, "./c");
  EXPECT_EQ(cycles[0].GetCycleLength(), 3);
  EXPECT_FALSE(cycles[0].IsDirectCycle());
  EXPECT_EQ(cycles[0].GetErrorCode(), "CIRCULAR_IMPORT_INDIRECT");
}

// A path longer than the depth limit is not followed; its far end is searched from its own
// root, so a cycle there is still found, and the search never runs out of stack.
TEST(CycleDetectorTest, LongChainsStopAtTheDepthLimit) {
  std::vector<std::pair<std::string, std::string>> edges;
  auto name = [](int i) {
    char buf[16];
    // Zero padding makes byte order equal to number order, so m00000 is the first root and the
    // chain is entered at its far end from the ring.
    std::snprintf(buf, sizeof buf, "m%05d", i);
    return std::string(buf);
  };
  for (int i = 0; i < 1500; ++i) edges.emplace_back(name(i), name(i + 1));
  // The only ring joins the last two modules, 1499 steps away from the first root.
  edges.emplace_back(name(1500), name(1499));
  ImportGraph g = Graph(edges);
  CycleDetector d(g);
  auto cycles = d.DetectCycles();
  ASSERT_EQ(cycles.size(), 1u);
  EXPECT_EQ(cycles[0].CyclePath, (std::vector<std::string>{name(1499), name(1500), name(1499)}));
}

TEST_F(GraphTest, StatisticsCountTheWholeProject) {
  write("a.mrv", "package main\nimport \"./b\"\nimport \"./b\"\n");
  write("b.mrv", "package main\nimport \"./a\"\n");
  write("s.mrv", "package main\nimport \"./s\"\n");
  write("c.mrv", "package main\nimport fmt\n");
  auto stats = GetCircularImportStatistics(path(), std::nullopt);
  ASSERT_TRUE(stats);
  // The modules are a, b, c, s and fmt, which has no file. The imports are two from a and one each
  // from b, s and c. The rings are a with b, and s with itself; a's repeated import counts as an
  // import but closes no second ring.
  std::map<std::string, int64_t> want = {{"total_modules", 5},
                                         {"total_imports", 5},
                                         {"circular_imports", 2},
                                         {"direct_cycles", 1},
                                         {"indirect_cycles", 1}};
  EXPECT_EQ(*stats, want);

  std::filesystem::remove(path("s.mrv"));
  std::filesystem::remove(path("b.mrv"));
  // a is rewritten because its imports of the removed b.mrv would no longer resolve.
  write("a.mrv", "package main\n");
  stats = GetCircularImportStatistics(path(), std::nullopt);
  // Left are a, c and fmt with one import. Without a ring the direct and indirect keys are absent,
  // not zero.
  EXPECT_EQ(*stats, (std::map<std::string, int64_t>{
                        {"total_modules", 3}, {"total_imports", 1}, {"circular_imports", 0}}));
}

}  // namespace
}  // namespace morvith::imports
