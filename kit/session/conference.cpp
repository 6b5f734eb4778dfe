/*
 * Answers questions about conferences by scanning the BBS's text files afresh on each call;
 * nothing is cached. Path and name come from the CONFCFG table, the highest directory number from
 * a CONFDATA file found through ConferencePath, and the ordinal from the caller's .NFO file.
 * NodeConfig and the session record must be loaded first, as they supply the file names.
 * ConferencePath answers a file failure with an empty or partial result, while the others pass
 * theirs to pc::Check.
 */
#include "kit/session/conference.h"

#include <string>

#include "kit/records/records.h"
#include "kit/util/helpers.h"
#include "pc/dos.h"

namespace {

// The lookups that read whole files do so through a larger buffer than the
// run time's default.
constexpr std::size_t kLookupBuffer = 4000;
constexpr uint8_t kComment = ';';
constexpr std::size_t kNumberColumn = 14, kNumberWidth = 3;
constexpr std::size_t kNameColumn = 20, kNameWidth = 20;

bool IsComment(const std::string& line) { return !line.empty() && static_cast<uint8_t>(line[0]) == kComment; }

Str ConferenceTable(uint8_t node) { return NodeConfig.SystemDir + "\\CONFCFG." + IntToStrWidth(node, 0); }

}  // namespace

Str ConferencePath(int16_t n) {
  pc::TextFile f;
  pc::SetTextBuf(f, kLookupBuffer);
  // A missing or unreadable table just gives no path.
  if (pc::ResetText(f, ConferenceTable(NodeNumber).View()) != 0) return {};
  const Str wanted = IntToStrWidth(n, 0);
  Str result;
  std::string line;
  while (!pc::Eof(f)) {
    if (pc::ReadLine(f, line) != 0) break;
    if (IsComment(line)) continue;
    if (line.empty()) break;
    const Str text(line);
    // Compared as text against the unpadded number, so 7 matches "7" but not "07". The first match
    // wins.
    if (WordAt(text, 2) == wanted) {
      result = WordAt(text, 4);
      break;
    }
  }
  pc::CloseText(f);
  return result;
}

Str ConferenceName(uint8_t n) {
  pc::TextFile f;
  pc::Check(pc::ResetText(f, ConferenceTable(UserSession.DropNode).View()));
  Str result;
  std::string line;
  while (!pc::Eof(f)) {
    pc::Check(pc::ReadLine(f, line));
    if (IsComment(line)) continue;
    if (line.empty()) break;
    // The columns are fixed, so only a line that starts with the keyword in capitals is cut up.
    if (line.size() < 10 || line.compare(0, 10, "CONFERENCE") != 0) continue;
    const Str text(line);
    int32_t number = 0;
    RunTimeVal(text.Copy(kNumberColumn, kNumberWidth), number);
    if (number != n) continue;
    const Str field = text.Copy(kNameColumn, kNameWidth);
    // The name ends at the first space, and underscores stand for spaces within it: "Main_Hall"
    // gives "Main Hall".
    for (std::size_t i = 1; i <= field.Length() && field.At(i) != ' '; ++i) {
      result.Append(field.At(i) == '_' ? uint8_t{' '} : field.At(i));
    }
    break;
  }
  pc::Check(pc::CloseText(f));
  return result;
}

uint8_t ConferenceLastDir(uint8_t n) {
  // ConferencePath closes its file before this one opens.
  const Str name = ConferencePath(n) + "\\CONFDATA." + IntToStrWidth(NodeNumber, 0);
  pc::TextFile f;
  pc::SetTextBuf(f, kLookupBuffer);
  pc::Check(pc::ResetText(f, name.View()));
  uint8_t highest = 0;
  std::string line;
  while (!pc::Eof(f)) {
    pc::Check(pc::ReadLine(f, line));
    if (IsComment(line)) continue;
    const Str text(line);
    // A blank line fails this test and is passed over; it does not end the scan as it does in the
    // other lookups.
    if (!(UpCaseStr(WordAt(text, 1)) == "CONF_FILEPATH")) continue;
    const int16_t dir = StrToInt(WordAt(text, 2));
    // The entries may be in any order: 3, 7, 5 gives 7, and no entry gives 0.
    if (dir > highest) highest = static_cast<uint8_t>(dir);
  }
  pc::Check(pc::CloseText(f));
  return highest;
}

// Gives 0 for conference 0 and -1 for one not listed. The file is opened even for 0.
int16_t ConferenceOrdinal(uint8_t n) {
  const Str name = NodeConfig.ConfInfoDir + "\\" + UserSession.ConfAccess + ".NFO";
  pc::TextFile f;
  pc::SetTextBuf(f, kLookupBuffer);
  pc::Check(pc::ResetText(f, name.View()));
  int16_t result = 0;
  if (n != 0) {
    result = -1;
    int16_t position = 1;
    std::string line;
    while (!pc::Eof(f)) {
      pc::Check(pc::ReadLine(f, line));
      if (line.empty()) break;
      const Str text(line);
      if (!(UpCaseStr(WordAt(text, 1)) == "CONFERENCE")) continue;
      const int16_t number = StrToInt(WordAt(text, 2));
      // A conference listed twice keeps its later place.
      if (number == n) result = position;
      // Number 0 takes no place: with 5, 0, 9 listed, 9 is at place 2.
      if (number != 0) ++position;
    }
  }
  pc::Check(pc::CloseText(f));
  return result;
}
