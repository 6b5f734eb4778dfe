// The include rules of the source tree: which folder may include which, read
// from the "talks to" table of docs/ARCHITECTURE.md, checked against the
// #include lines of every source in pc/, host/, kit/, log/ and board/.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace layers {

// A row's key (a folder such as "kit/output/", or a single file such as
// "log/main.cpp") and the folders it may include besides its own.
using Table = std::map<std::string, std::set<std::string>>;

// The rows of the markdown table whose header is
// "| folder | what it owns | talks to |": the first cell's path in
// backticks, and every folder in backticks in the last cell.
Table ParseTable(const std::string& markdown);

// The backticked folders of the line that begins "Kit circles:" (none when
// it says "none"); false when there is no such line.
bool ParseKitCircles(const std::string& markdown, std::set<std::string>& folders);

struct Source {
  std::string path;  // from the source root, e.g. "kit/output/output.cpp"
  std::string text;
};

// Every .h and .cpp under pc/, host/, kit/ and log/ of a source root.
std::vector<Source> ReadTree(const std::string& root);

// The folder a path belongs to: "kit/<name>/" inside the kit, else the top
// folder ("pc/", "log/", ...).
std::string FolderOf(const std::string& path);

struct Edge {
  std::string from;  // folders
  std::string to;
  bool operator<(const Edge& o) const { return from != o.from ? from < o.from : to < o.to; }
};

struct Report {
  std::vector<std::string> violations;  // one line each: file, include, why
  std::map<Edge, int> edges;            // between different folders, with their include counts
};

Report Check(const Table& table, const std::vector<Source>& sources);

// Folders of the kit that lie on a circle of kit folder edges.
std::set<std::string> KitCircles(const std::map<Edge, int>& edges);

// The edges, one line each with its number of includes, kit folders first.
std::string Graph(const std::map<Edge, int>& edges);

}  // namespace layers
